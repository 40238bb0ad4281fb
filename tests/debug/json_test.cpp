// The request reader, the reply escaper and the hex parser: pure byte
// functions, checked against tables of the texts that break naive readers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "debug/debug_server.h"

namespace {

// Builds an object of n distinct members, for instance {"k0":0,"k1":1} for n = 2. The keys must
// differ, since a duplicate would make the text invalid before the member limit matters.
std::string members(int n) {
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return s + "}";
}

std::string nested_objects(int depth) {
    std::string s;
    // Starts at 1 because the innermost {} counts as a level: depth 1 is {} and depth 2 is
    // {"a":{}}.
    for (int i = 1; i < depth; ++i) s += "{\"a\":";
    s += "{}";
    for (int i = 1; i < depth; ++i) s += "}";
    return s;
}

std::string nested_arrays(int depth) {  // the object, then depth - 1 arrays
    // Depth 2 gives {"a":[]}. The depth must be at least 1, since depth - 1 is used as an unsigned
    // length.
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// The length counts the key's bytes without its quotes.
std::string key_of(size_t length) { return "{\"" + std::string(length, 'k') + "\":1}"; }

// The reader accepts less than JSON does: one object per line, at most 64 members in an object, 32
// levels, keys of up to 127 bytes, no key twice in the same object and no NUL character. Each
// limit has a row on both sides of it. The row with 100000 levels has to be refused like the one
// with 33, without using up the stack.
TEST(DebugJson, ValidityTable) {
    struct Case {
        // A std::string because several rows are generated. It is passed as a C string, so the
        // reader finds the end of a line by its terminator.
        std::string text;
        bool valid;
        // Printed when a row fails, since the generated texts are too long or too alike to
        // recognise.
        const char* why;
    } cases[] = {
        {"{}", true, "the empty object"},
        {" \t{ }\r\n", true, "whitespace around and inside"},
        {"{} x", false, "garbage after the closing brace"},
        {"{}}", false, "a second closing brace"},
        {"", false, "no object at all"},
        {"[1]", false, "an array is not a request"},
        {"{\"a\":1,}", false, "a trailing comma"},
        {"{\"a\" 1}", false, "a missing colon"},
        {"{a:1}", false, "an unquoted key"},
        {"{\"a\":[1,2,]}", false, "a trailing comma in an array"},
        {members(64), true, "64 members"},
        {members(65), false, "a 65th member"},
        {"{\"a\":" + members(65) + "}", false, "65 members in a nested object"},
        {nested_objects(32), true, "objects 32 deep"},
        {nested_objects(33), false, "objects 33 deep"},
        {nested_arrays(32), true, "arrays to depth 32"},
        {nested_arrays(33), false, "arrays to depth 33"},
        {nested_objects(100000), false, "nesting far beyond the limit"},
        {key_of(127), true, "a key of 127 bytes"},
        {key_of(128), false, "a key of 128 bytes"},
        {"{\"cmd\":\"ping\",\"id\":1,\"id\":2}", false, "a duplicate id"},
        {"{\"id\":1,\"\\u0069d\":2}", false, "a duplicate spelled with an escape"},
        {"{\"a\":{\"x\":1,\"x\":2}}", false, "a duplicate in a nested object"},
        {"{\"a\":{\"x\":1},\"b\":{\"x\":2}}", true, "the same key in two objects"},
        {"{\"n\":-0}", true, "minus zero"},
        {"{\"n\":1e5}", true, "an exponent"},
        {"{\"n\":-12.5E-3}", true, "fraction and signed exponent"},
        {"{\"n\":01}", false, "a leading zero"},
        {"{\"n\":1.}", false, "a point without digits"},
        {"{\"n\":.5}", false, "a fraction without an integer part"},
        {"{\"n\":-}", false, "a lone minus"},
        {"{\"n\":1e}", false, "an exponent without digits"},
        {"{\"n\":+1}", false, "a plus sign"},
        {"{\"b\":true,\"c\":false,\"d\":null}", true, "the three literals"},
        {"{\"b\":tru}", false, "a cut literal"},
        {"{\"b\":truex}", false, "a literal with letters after it"},
        {"{\"s\":\"\\ud83d\\ude00\"}", true, "a surrogate pair"},
        {"{\"s\":\"\\u0000\"}", false, "an escaped NUL"},
        {"{\"s\":\"\\udc00\"}", false, "a lone low surrogate"},
        {"{\"s\":\"\\ud83d\"}", false, "a high surrogate without its pair"},
        {"{\"s\":\"\\ud83d\\u0041\"}", false, "a high surrogate before a plain escape"},
        {"{\"s\":\"a\tb\"}", false, "a raw tab in a string"},
        {"{\"s\":\"\\x41\"}", false, "an unknown escape"},
        {"{\"s\":\"\\u12G4\"}", false, "a non-hex digit in \\u"},
        {"{\"s\":\"abc}", false, "a string cut by the end of the line"},
        {"{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"}", true, "every escape"},
        {"{\"s\":\"\xc3\xa9\"}", true, "raw UTF-8 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_json_valid(c.text.c_str()), c.valid) << c.why;
}

// A default of -1 is passed in, so a row that expects -1 says that the argument was not usable as
// an integer. Being valid JSON is not enough: 7.5 and 1e5 are well formed and still give the
// default, while digits in a string are accepted.
TEST(DebugJson, IntegerArgumentsTable) {
    struct Case {
        const char* line;
        // Both ends of the 32-bit range must come through exactly, and one beyond must give the
        // default instead of wrapping to a negative number.
        int32_t value;
        const char* why;
    } cases[] = {
        {"{\"frames\":7}", 7, "a number"},
        {"{\"frames\":\"7\"}", 7, "digits in a string"},
        {"{\"frames\":7.5}", -1, "a fraction takes the default"},
        {"{\"frames\":-0}", 0, "minus zero"},
        {"{\"frames\":1e5}", -1, "an exponent takes the default"},
        {"{\"frames\":-2147483648}", INT32_MIN, "the lowest 32-bit value"},
        {"{\"frames\":2147483647}", INT32_MAX, "the highest 32-bit value"},
        {"{\"frames\":2147483648}", -1, "beyond 32 bits"},
        {"{\"frames\":\"99999999999999999999\"}", -1, "far beyond 32 bits"},
        {"{\"frames\":\"\"}", -1, "an empty string"},
        {"{\"frames\":\"7x\"}", -1, "digits and a letter"},
        {"{\"frames\":true}", -1, "a literal"},
        {"{\"frames\":[7]}", -1, "an array"},
        {"{\"other\":7}", -1, "absent"},
        {"{\"frames\":7,\"frames\":8}", -1, "an invalid line gives nothing"},
        {"frames 7", -1, "not JSON"},
    };
    // The default cannot be told from a real -1 in the input, so the table has no row with that
    // number.
    for (const Case& c : cases) EXPECT_EQ(debug_json_get_int(c.line, "frames", -1), c.value) << c.why;
}

// Lookups decode escapes to UTF-8 and give a value whole or not at all.
TEST(DebugJson, StringLookups) {
    // 16 bytes, so the limit rows below need 15 characters plus the terminator.
    char buf[16];
    ASSERT_TRUE(debug_json_get("{\"t\":\"\\ud83d\\ude00\"}", "t", buf, sizeof buf));
    // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in
    // UTF-8. Encoding the two halves separately would give six.
    EXPECT_EQ(std::string(buf), "\xF0\x9F\x98\x80");
    ASSERT_TRUE(debug_json_get("{\"t\":\"\\u00e9\\u20ac\"}", "t", buf, sizeof buf));
    // One escape becomes two bytes and the other three, so the size that counts for the buffer is
    // that of the decoded text.
    EXPECT_EQ(std::string(buf), "\xC3\xA9\xE2\x82\xAC");
    // 15 bytes fit a 16-byte buffer; 16 do not.
    EXPECT_TRUE(debug_json_get("{\"t\":\"123456789012345\"}", "t", buf, sizeof buf));
    // A value that does not fit fails instead of being cut, so a command never acts on half an
    // argument. The next line shows the same for a number.
    EXPECT_FALSE(debug_json_get("{\"t\":\"1234567890123456\"}", "t", buf, sizeof buf));
    EXPECT_FALSE(debug_json_get("{\"t\":1234567890123456}", "t", buf, sizeof buf));
    // Only top-level members are arguments; containers are never copied.
    EXPECT_FALSE(debug_json_get("{\"a\":{\"t\":\"x\"}}", "t", buf, sizeof buf));
    EXPECT_FALSE(debug_json_get("{\"t\":{\"x\":1}}", "t", buf, sizeof buf));
    // The member itself is well formed, but the whole line is checked first and the text after the
    // object makes it invalid.
    EXPECT_FALSE(debug_json_get("{\"t\":\"x\"} trailing", "t", buf, sizeof buf));
    // A null is handed out as its four letters, so a member set to null counts as present. The
    // string form returns the buffer on success and a null pointer when the member is absent.
    EXPECT_EQ(debug_json_get_string("{\"t\":null}", "t", buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), "null");
    EXPECT_EQ(debug_json_get_string("{\"u\":null}", "t", buf, sizeof buf), nullptr);
}

// The result holds at most 1099 bytes before the terminator, and an escape is never split. 1093
// letters and a six-byte escape make exactly 1099; with 1094 letters the escape is left out, and
// so is the b after it, because the output stops at the first piece that does not fit.
TEST(DebugJson, EscapingTable) {
    struct Case {
        std::string in;
        std::string out;
        const char* why;
    } cases[] = {
        {"a\"b\\c\n\x1f", "a\\\"b\\\\c\\u000a\\u001f", "quote, backslash and control bytes"},
        {"\x7f\xc3\xa9/", "\x7f\xc3\xa9/", "DEL, UTF-8 and the slash pass"},
        {std::string(1093, 'a') + "\x01", std::string(1093, 'a') + "\\u0001", "a control byte ending at byte 1099"},
        {std::string(1094, 'a') + "\x01" + "b", std::string(1094, 'a'), "a control byte that would not fit"},
        {std::string(1097, 'a') + "\"", std::string(1097, 'a') + "\\\"", "a quote ending at byte 1099"},
        {std::string(1098, 'a') + "\"", std::string(1098, 'a'), "a quote that would not fit"},
        {std::string(2000, 'a'), std::string(1099, 'a'), "a long plain text"},
    };
    for (const Case& c : cases) {
        char out[DEBUG_JSON_ESCAPE_SIZE];
        // Filled with Z beforehand, so a missing terminator shows up as extra letters instead of
        // being hidden by a zero that was there by chance.
        std::memset(out, 'Z', sizeof out);
        debug_json_escape(c.in.c_str(), out);
        EXPECT_EQ(std::string(out), c.out) << c.why;
    }
    char out[DEBUG_JSON_ESCAPE_SIZE];
    // A null text gives an empty string, so callers can pass a name that was never set.
    debug_json_escape(nullptr, out);
    EXPECT_STREQ(out, "");
}

// Reading stops at the first character that is no hexadecimal digit: "12g4" gives 0x12. Without
// digits the result is 0, so a bad text cannot be told from a real 0 by the value. Nine F digits
// exceed 32 bits and give -1, all bits set.
TEST(DebugJson, HexTable) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0xC001", 0xC001}, {"c001", 0xC001}, {"0X1f", 0x1F}, {"12g4", 0x12},
        {"0x", 0},          {"zz", 0},        {"", 0},        {"FFFFFFFFF", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_parse_hex(c.text), c.value) << c.text;
    // A null pointer is treated like an empty text.
    EXPECT_EQ(debug_parse_hex(nullptr), 0);
}

}  // namespace
