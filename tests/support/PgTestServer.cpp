/*
 * Brings up a private PostgreSQL server for a test process and runs superuser SQL on it. launch()
 * finds the newest installed server programs and makes a folder under /tmp. It builds or reuses a
 * template cluster per version and user under an exclusive flock, copies it into data/ and starts
 * it on a free port with its socket in the folder. Shell commands go through run(), which switches
 * to the postgres user when running as root and appends output to harness.log. shared() keeps one
 * server for the life of the process, and exec() and one() open a new libpq connection for each
 * call.
 */
#include "tests/support/PgTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kovan::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAdmin = "kovan_admin";

// The newest installed PostgreSQL's program folder, or empty.
std::string findBin() {
    std::vector<fs::path> found;
    std::error_code ec;
    // Iterating with an error_code means a missing /usr/lib/postgresql yields an empty list rather
    // than an exception.
    for (fs::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end; it.increment(ec))
        if (fs::exists(it->path() / "bin" / "initdb") && fs::exists(it->path() / "bin" / "pg_ctl"))
            found.push_back(it->path() / "bin");
    if (found.empty()) return {};
    // Sorts numerically by the version folder above bin, so "16" comes after "9", which a text
    // compare would put last; a name without leading digits counts as 0.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
    });
    return found.back().string();
}

// Binds to port 0 on loopback so the kernel picks an unused port, reads it back, and closes the
// socket. The result is 0 when bind or getsockname fails.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Single-quotes a string for sh; each embedded quote becomes '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool asRoot() {
    return ::geteuid() == 0;
}

// The folder ownership a server folder needs: the postgres user's when running as root.
void handOver(const std::string& path) {
    // When not root, the folder already belongs to the caller, who also runs the server.
    if (!asRoot()) return;
    // With no postgres user nothing is changed; launch() refuses to go on as root without one.
    if (const passwd* pw = ::getpwnam("postgres")) {
        if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown " + path);
    }
}

// Returns the result only when the statement succeeds, and the caller must PQclear it. On failure,
// error holds libpq's message and null is returned. The connection is closed before returning, but
// the result stays valid.
PGresult* execAdmin(const std::string& connInfo, const std::string& sql, std::string& error) {
    PGconn* c = PQconnectdb(connInfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        error = PQerrorMessage(c);
        PQfinish(c);
        return nullptr;
    }
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        error = PQresultErrorMessage(r);
        PQclear(r);
        r = nullptr;
    }
    PQfinish(c);
    return r;
}

// Returns the value after the first "key=" up to the next space, or empty when the key is absent.
// For example, "dbname" in "host=/tmp/x port=5 dbname=kt_1 user=kovan" gives "kt_1".
std::string field(const std::string& connInfo, const std::string& key) {
    const size_t at = connInfo.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 1;
    const size_t end = connInfo.find(' ', start);
    return connInfo.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

bool PgTestServer::installed() {
    return !findBin().empty();
}

// Returns std::system's status, with 0 meaning the command succeeded.
int PgTestServer::run(const std::string& command) const {
    const std::string line =
        asRoot() ? "runuser -u postgres -- sh -c " + quoted(command) : "sh -c " + quoted(command);
    return std::system((line + " >>" + m_folder + "/harness.log 2>&1").c_str());
}

// Both statics last for the process. Once a launch has failed, its reason is kept and handed back
// on every later call with no new attempt.
PgTestServer* PgTestServer::shared(std::string* whyNot) {
    static std::unique_ptr<PgTestServer> server;
    static std::string failure;
    if (server) return server.get();
    if (!failure.empty()) {
        if (whyNot) *whyNot = failure;
        return nullptr;
    }
    // The constructor is private, so the object is made with new inside this member rather than
    // with make_unique.
    auto made = std::unique_ptr<PgTestServer>(new PgTestServer());
    if (!made->launch(&failure)) {
        if (whyNot) *whyNot = failure;
        return nullptr;
    }
    server = std::move(made);
    return server.get();
}

bool PgTestServer::launch(std::string* whyNot) {
    m_bin = findBin();
    if (m_bin.empty()) {
        *whyNot = "PostgreSQL is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    if (asRoot() && !::getpwnam("postgres")) {
        *whyNot = "running as root, and there is no postgres user to run the server as";
        return false;
    }
    std::string pattern = "/tmp/kovan-pg-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        *whyNot = "cannot make a folder under /tmp";
        return false;
    }
    m_folder = pattern;
    // Others may pass through the folder but not list it; when root, handOver then gives it to the
    // postgres user.
    fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    handOver(m_folder);

    // The template cluster, made once: initdb, the roles, stopped again.
    const std::string version = fs::path(m_bin).parent_path().filename().string();
    // Keying the template by version and effective uid keeps different versions and users from
    // sharing a cluster.
    const std::string templ = "/tmp/kovan-pg-template-" + version + "-" + std::to_string(::geteuid());
    {
        const std::string lockFile = templ + ".lock";
        // The exclusive flock makes concurrent test processes wait while the first one builds the
        // template.
        const int lock = ::open(lockFile.c_str(), O_CREAT | O_RDWR, 0644);
        ::flock(lock, LOCK_EX);
        // initdb writes PG_VERSION, so without it the folder is missing or half-made, and it is
        // wiped and rebuilt.
        if (!fs::exists(templ + "/PG_VERSION")) {
            fs::remove_all(templ);
            fs::create_directory(templ);
            handOver(templ);
            const std::string bin = m_bin;
            // The template server uses a port of its own.
            const int port = freePort();
            bool ok = run(bin + "/initdb -D " + templ + " -A trust -U " + kAdmin +
                          " -E UTF8 --locale=C.UTF-8 --no-sync") == 0;
            // With listen_addresses empty, the template server takes no TCP connections; the roles
            // are created over the socket in m_folder.
            ok = ok && run(bin + "/pg_ctl -D " + templ + " -o \"-p " + std::to_string(port) + " -k " + m_folder +
                           " -c listen_addresses=''\" -w -s start -l " + m_folder + "/template.log") == 0;
            std::string error;
            if (ok) {
                const std::string admin = "host=" + m_folder + " port=" + std::to_string(port) +
                                          " dbname=postgres user=" + kAdmin;
                // Creates the login role kovan, which may create roles, and the non-login role
                // kovan_search granted to it.
                PGresult* r = execAdmin(admin,
                                        "CREATE ROLE kovan LOGIN CREATEROLE; CREATE ROLE kovan_search NOLOGIN; "
                                        "GRANT kovan_search TO kovan",
                                        error);
                ok = r != nullptr;
                PQclear(r);
                // The template is stopped before anything copies it, so every copy starts from a
                // shut-down cluster.
                run(bin + "/pg_ctl -D " + templ + " -w -s -m fast stop");
            }
            if (!ok) {
                fs::remove_all(templ);
                ::close(lock);
                *whyNot = "initdb failed: " + error + " (see " + m_folder + "/harness.log)";
                return false;
            }
        }
        ::close(lock);
    }
    // cp -a keeps owners and modes, and under root it runs as postgres through run().
    if (run("cp -a " + templ + " " + m_folder + "/data") != 0) {
        *whyNot = "cannot copy the template cluster";
        return false;
    }
    // Each server gets its own port, separate from the one the template used.
    m_port = freePort();
    start();
    if (!m_running) {
        *whyNot = "the server did not start (see " + m_folder + "/server.log)";
        return false;
    }
    return true;
}

// -w makes pg_ctl wait until the server accepts connections, so m_running reflects a server that
// is ready, not just launched.
void PgTestServer::start() {
    // fsync off: a test database need not survive a power cut.
    m_running = run(m_bin + "/pg_ctl -D " + m_folder + "/data -o \"-p " + std::to_string(m_port) + " -k " +
                    m_folder + " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=60\" -w -s start -l " +
                    m_folder + "/server.log") == 0;
}

// Fast mode ends open sessions instead of waiting for them, and -w waits until the server is down.
void PgTestServer::stop() {
    if (m_running) run(m_bin + "/pg_ctl -D " + m_folder + "/data -w -s -m fast stop");
    m_running = false;
}

PgTestServer::~PgTestServer() {
    stop();
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder is missing or
    // cannot be removed.
    fs::remove_all(m_folder, ec);
}

std::string PgTestServer::createDatabase() {
    // The process id plus a counter keeps names distinct, as in kt_1234_1 and then kt_1234_2.
    const std::string name = "kt_" + std::to_string(::getpid()) + "_" + std::to_string(++m_databases);
    std::string error;
    PGresult* r = execAdmin("host=" + m_folder + " port=" + std::to_string(m_port) + " dbname=postgres user=" + kAdmin,
                            "CREATE DATABASE " + name + " OWNER kovan", error);
    if (!r) throw std::runtime_error("CREATE DATABASE failed: " + error);
    PQclear(r);
    return "host=" + m_folder + " port=" + std::to_string(m_port) + " dbname=" + name + " user=kovan";
}

std::string PgTestServer::adminConnInfo(const std::string& serviceConnInfo) const {
    // The database is taken from the service text, and the session searches schema kovan first,
    // then pg_catalog.
    return "host=" + m_folder + " port=" + std::to_string(m_port) + " dbname=" + field(serviceConnInfo, "dbname") +
           " user=" + kAdmin + " options='-csearch_path=kovan,pg_catalog'";
}

void PgTestServer::exec(const std::string& serviceConnInfo, const std::string& sql) const {
    std::string error;
    PGresult* r = execAdmin(adminConnInfo(serviceConnInfo), sql, error);
    if (!r) throw std::runtime_error(error + " in " + sql);
    PQclear(r);
}

std::string PgTestServer::one(const std::string& serviceConnInfo, const std::string& sql) const {
    std::string error;
    PGresult* r = execAdmin(adminConnInfo(serviceConnInfo), sql, error);
    if (!r) throw std::runtime_error(error + " in " + sql);
    std::string value = PQntuples(r) > 0 ? "" : "<none>";
    for (int row = 0; row < PQntuples(r); ++row) value += (row ? "\n" : "") + std::string(PQgetvalue(r, row, 0));
    PQclear(r);
    return value;
}

}  // namespace kovan::test
