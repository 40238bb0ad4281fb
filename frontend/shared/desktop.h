// The desktop's file chooser for programs without a toolkit of their own
// (zenity, else kdialog, each started from an argument vector), and the rule
// for runs that nobody attends, in which no dialog may be opened.
#pragma once

#include <cstddef>
#include <string>

// Nobody is there to answer a dialog: KESTREL_HEADLESS (the flag rule),
// CI=true, or KESTREL_NO_LAUNCHER / KESTREL_BENCHMARK = "1".
bool desktop_unattended();

// One filter of the chooser: the label shown and the patterns, separated by
// ";" ("*.gbc;*.gb"); "*.*" stands for every file.
struct desktop_file_filter {
    const char* label;
    const char* patterns;
};

// Opens the chooser with the title and filters and stores the chosen path.
// False when the player cancels, the chooser fails or neither zenity nor
// kdialog is installed (`none_installed`, when given, then says so). The
// caller decides whether a dialog may open.
bool desktop_choose_file(const char* title, const desktop_file_filter* filters, size_t count, std::string* out,
                         bool* none_installed = nullptr);
