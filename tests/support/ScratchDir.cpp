/*
 * Makes a unique folder under the system temp directory with mkdtemp and deletes it, contents
 * included, on destruction.
 */
#include "support/ScratchDir.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kovan::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovan-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder");
    m_path = buffer.data();
}

ScratchDir::~ScratchDir() {
    // Errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace kovan::test
