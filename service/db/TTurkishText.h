#pragma once
// Text comparison for the database as the users expect it from a Turkish system: LIKE ignores letter case
// for Turkish and other Latin letters too (Ş = ş, Ü = ü, and I, İ, ı, i all match each other), and names
// sort in the Turkish alphabet without regard to case (c < ç < d, g < ğ < h, ı < i, o < ö < p, s < ş < t,
// u < ü < v). Registered on a connection, it replaces SQLite's LIKE, which folds ASCII letters only, and
// adds the collation TURKISH.
//
// Threads: stateless; any thread. The folded-text buffers are per thread.

#include <string>
#include <string_view>

struct sqlite3;

namespace kovan {

class TTurkishText {
public:
    static constexpr const char* kCollation = "TURKISH";

    // Lower-case form used for matching: ASCII and Latin-1/Latin Extended-A capitals to small letters,
    // every I/İ/ı to i. Bytes that are not valid UTF-8 are kept as they are.
    static std::string fold(std::string_view text);
    // SQL LIKE: % any run, _ one character; escape (0 for none) makes the next pattern character literal.
    static bool like(std::string_view pattern, std::string_view text, char32_t escape = 0);
    // <0, 0, >0 in Turkish alphabetical order, letter case ignored; texts that differ only in case or in
    // bytes the order ignores are ordered by their bytes, so only equal texts compare equal.
    static int compare(std::string_view a, std::string_view b);

    // Installs like(2 and 3 arguments) and the collation on the connection; false when SQLite refused.
    static bool registerWith(sqlite3* db);
};

}  // namespace kovan
