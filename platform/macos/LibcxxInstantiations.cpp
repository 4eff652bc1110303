// Compiled into the macOS bundles only (cmake/MacBundles.cmake). libc++'s headers
// declare std::string's members as instantiated in libc++'s library; instantiating
// them here puts them in each bundle, hidden, so that the bundles import nothing of
// libc++'s own functions, which differ between macOS releases (and have no
// counterpart in a Linux test process).
#include <string>

template class std::basic_string<char>;
