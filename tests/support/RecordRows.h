#pragma once
// The RECORD rows of a service's database, read on a connection of the test's own (read-only), as any
// other program would see them.

#include <string>
#include <vector>

namespace kovan::test {

struct RecordRow {
    int id = 0;
    int type = -1;
    std::string number;
    std::string startDate;
    std::string soundFName;
    std::string desc;
};

// Ordered by ID; empty when the database cannot be read.
std::vector<RecordRow> recordRows(const std::string& database);

}  // namespace kovan::test
