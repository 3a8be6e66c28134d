// Anchor of the kovan_common library, so it links even before it has other sources.
namespace kovan {
const char* commonLibraryName() { return "kovan_common"; }
}  // namespace kovan
