#pragma once
// Text forms a mail needs: the Turkish single-byte character set the mail is written in, header words
// for texts outside plain ASCII, header values that cannot break the header, address lists and dates.
// Pure functions; any thread.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kovan::mail {

// UTF-8 → ISO-8859-9 (Latin-5). A character the set lacks, or a broken UTF-8 sequence, becomes "?".
std::string utf8ToLatin5(std::string_view utf8);
// ISO-8859-9 → UTF-8 (every byte has a character).
std::string latin5ToUtf8(std::string_view latin5);

// A header value as RFC 2047 "B" encoded words in ISO-8859-9, each at most 75 characters, folded onto
// continuation lines ("\r\n "). An empty text gives an empty value.
std::string encodeHeaderText(std::string_view utf8);

// The text with every control character (CR and LF among them) replaced by a blank, so a value cannot
// end its header line or add headers.
std::string headerSafe(std::string_view text);

// The bare addresses ("a@b") of a list separated by "," or ";"; "Name <a@b>" gives a@b. Blank items
// are left out; control characters and blanks are taken out of each address.
std::vector<std::string> parseAddressList(std::string_view list);

// The RFC 5322 date of a moment in local time, for instance "Fri, 27 Mar 2009 14:05:09 +0200".
std::string mailDate(std::time_t when);

// The text with "&", "<", ">" and '"' written as entities, for a value inside an HTML attribute.
std::string htmlAttribute(std::string_view text);

}  // namespace kovan::mail
