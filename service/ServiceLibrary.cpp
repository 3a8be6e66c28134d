// Anchor of the kovan_service library, so it links even before it has other sources.
namespace kovan {
const char* serviceLibraryName() { return "kovan_service"; }
}  // namespace kovan
