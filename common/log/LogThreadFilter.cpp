#include "common/log/LogThreadFilter.h"

namespace kovan {
namespace {

thread_local const LogThreadFilter::Filter* t_filter = nullptr;  // the thread's filter, if any
thread_local bool t_unfiltered = false;  // inside the filter or a LogUnfiltered scope

}  // namespace

LogThreadFilter::LogThreadFilter(Filter filter) : m_filter(std::move(filter)), m_previous(t_filter) {
    t_filter = &m_filter;
}

LogThreadFilter::~LogThreadFilter() { t_filter = m_previous; }

bool LogThreadFilter::allow(int level, const std::string& text) {
    if (t_filter == nullptr || t_unfiltered) return true;
    LogUnfiltered inside;  // the filter's own summary lines
    return (*t_filter)(level, text);
}

LogUnfiltered::LogUnfiltered() : m_previous(t_unfiltered) { t_unfiltered = true; }

LogUnfiltered::~LogUnfiltered() { t_unfiltered = m_previous; }

}  // namespace kovan
