#pragma once
// A private PostgreSQL server for the tests of one process: its own data folder under /tmp, its own
// free port on 127.0.0.1 and its own socket folder, started with pg_ctl and removed when the process
// ends. The cluster is made once per machine and PostgreSQL version (initdb into a template folder,
// guarded by a lock file) and copied for every server, so a test pays for a copy and a start, not an
// initdb. The server runs as an unprivileged user: the postgres system user when the tests run as root
// (PostgreSQL refuses root), the caller otherwise.
//
// The cluster has the superuser kovan_admin, the service's login "kovan" (may create roles, owns the
// test databases) and the search role "kovan_search"; every login is trusted on the local socket and
// on 127.0.0.1, so connection texts carry no password.
//
// Threads: one test thread.

#include <memory>
#include <string>

namespace kovan::test {

class PgTestServer {
public:
    // The running server of this process, started on first use; null with the reason in whyNot when
    // PostgreSQL is not installed or does not start.
    static PgTestServer* shared(std::string* whyNot = nullptr);
    // Whether a PostgreSQL server program is installed at all (tests are skipped only when not).
    static bool installed();

    // A new empty database owned by "kovan"; returns the service's connection text for it.
    std::string createDatabase();
    // A connection text for the database as the superuser (for looking and for planting faults).
    std::string adminConnInfo(const std::string& serviceConnInfo) const;
    // Runs statements as the superuser on the database of a connection text; throws on failure.
    void exec(const std::string& serviceConnInfo, const std::string& sql) const;
    // The first column of every row of a query, one line each, as the superuser ("<none>" when no row).
    std::string one(const std::string& serviceConnInfo, const std::string& sql) const;

    // Stops and starts the server again (the database away and back); both wait until done.
    void stop();
    void start();

    int port() const { return m_port; }
    ~PgTestServer();

private:
    PgTestServer() = default;
    bool launch(std::string* whyNot);
    int run(const std::string& command) const;

    std::string m_bin;     // the folder of initdb and pg_ctl
    std::string m_folder;  // this server's folder: data/, the socket and the log
    int m_port = 0;
    int m_databases = 0;
    bool m_running = false;
};

}  // namespace kovan::test
