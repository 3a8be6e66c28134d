#pragma once
// A gate for every line one thread writes, to any TLogger, while a LogThreadFilter is alive on that
// thread: the filter returns false to leave the line out. A client connection's thread installs one, so
// that whatever its peer makes any part of the service log (a refused packet, a failed command, a
// database error) is rate-limited. Only lines that the logger would write or show are offered. Lines
// written from inside the filter itself (its summaries), and inside a LogUnfiltered scope, pass.
//
// Threads: each object belongs to the thread that made it and must end on it (scope objects).

#include <functional>
#include <string>

namespace kovan {

class LogThreadFilter {
public:
    using Filter = std::function<bool(int level, const std::string& text)>;

    explicit LogThreadFilter(Filter filter);
    ~LogThreadFilter();
    LogThreadFilter(const LogThreadFilter&) = delete;
    LogThreadFilter& operator=(const LogThreadFilter&) = delete;

    // Whether a line may be written on the calling thread; runs the thread's filter, if any.
    static bool allow(int level, const std::string& text);

private:
    Filter m_filter;
    const Filter* m_previous;
};

// Lines the thread writes during the scope pass its filter: for a line already counted by a limiter of
// its own.
class LogUnfiltered {
public:
    LogUnfiltered();
    ~LogUnfiltered();
    LogUnfiltered(const LogUnfiltered&) = delete;
    LogUnfiltered& operator=(const LogUnfiltered&) = delete;

private:
    bool m_previous;
};

}  // namespace kovan
