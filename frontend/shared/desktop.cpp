/*
 * Shows a file dialog by running a separate chooser program and reading the chosen path from its
 * standard output. The filters are first rewritten into the syntax of both programs, then zenity
 * is tried and after it kdialog. The exit status steers the loop: negative moves on to the next
 * program, any other nonzero value ends the search, and zero yields the path. The test for
 * unattended runs only reads the environment; the chooser does not consult it, so callers must ask
 * first.
 */
#include "frontend/shared/desktop.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/shared/os.h"

namespace {

bool env_is_one(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// "*.gbc;*.gb" as the space-separated list both choosers take; "*.*" (every
// file on the system the texts were written for) is "*" here, where a name
// need not hold a dot.
std::string pattern_list(const char* patterns) {
    std::string out, piece;
    // Empty pieces are dropped, so "*.gbc;;*.gb;" becomes "*.gbc *.gb" without stray spaces.
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece == "*.*" ? "*" : piece;
        piece.clear();
    };
    for (const char* p = patterns ? patterns : ""; *p; ++p) {
        if (*p == ';') flush();
        else piece += *p;
    }
    // The last pattern has no ";" after it, so it is still waiting in `piece` here.
    flush();
    return out;
}

}  // namespace

bool desktop_unattended() {
    const char* ci = std::getenv("CI");
    return platform_env_flag("KESTREL_HEADLESS") || (ci && std::strcmp(ci, "true") == 0) ||
           env_is_one("KESTREL_NO_LAUNCHER") || env_is_one("KESTREL_BENCHMARK");
}

bool desktop_choose_file(const char* title, const desktop_file_filter* filters, size_t count, std::string* out,
                         bool* none_installed) {
    if (none_installed) *none_installed = false;
    if (!out) return false;
    out->clear();
    const std::string caption = title ? title : "";
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--title=" + caption};
    std::string kdialog_filters;
    for (size_t i = 0; i < count; ++i) {
        const std::string patterns = pattern_list(filters[i].patterns);
        // The two programs want opposite orders. Label "ROMs" with "*.gbc;*.gb" becomes "ROMs |
        // *.gbc *.gb" in an option of its own for zenity, and "*.gbc *.gb|ROMs" as one line of
        // kdialog's single filter argument.
        zenity.push_back(std::string("--file-filter=") + filters[i].label + " | " + patterns);
        if (!kdialog_filters.empty()) kdialog_filters += '\n';
        kdialog_filters += patterns + "|" + filters[i].label;
    }
    const std::vector<std::string> kdialog = {"kdialog", "--title", caption, "--getopenfilename", ".", kdialog_filters};
    const std::vector<std::string>* choosers[] = {&zenity, &kdialog};
    for (const auto* args : choosers) {
        std::string picked;
        int status = os_run_capture((*args)[0], *args, &picked);
        if (status < 0) continue;  // not installed: try the next one
        // The chooser ran but gave no file, as after a cancel. Going on would put a second dialog
        // in front of the player.
        if (status != 0) return false;
        while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
        *out = picked;
        return !out->empty();
    }
    if (none_installed) *none_installed = true;
    return false;
}
