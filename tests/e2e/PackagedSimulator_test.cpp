// Trying the packaged service with the simulator, as kovan-devsim(1) shows it: the simulator serves its
// socket from a set-group-ID folder of the service's group with the umask 007, and the service, running as
// another user that has only that group, finds the simulated device there. Here the user nobody with the
// group nogroup stands for kovan, and a scratch folder for /run/kovan-devsim.

#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/ScratchDir.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::readFile;
using test::waitFor;

// Three parent_path steps from this file climb from tests/e2e to tests and then to the source
// root, so docs/man is found beside tests without any build setting.
std::string sourceRoot() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads back.
// The socket is closed before returning, so the service must bind that port itself afterwards.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The page source writes each hyphen as the groff escape \-, so the steps search for the escaped
// text. Each step must appear whole with its newline, so a reworded or wrapped step fails with
// that step printed.
TEST(PackagedSimulator, TheManualPagesGiveTheSteps) {
    const std::string sim = readFile(sourceRoot() + "/docs/man/kovan-devsim.1");
    for (const char* step : {"sudo mkdir /run/kovan\\-devsim\n", "sudo chown \"$USER\":kovan /run/kovan\\-devsim\n",
                             "sudo chmod 2770 /run/kovan\\-devsim\n",
                             "(umask 007; kovan\\-devsim \\-\\-socket /run/kovan\\-devsim/devsim.sock \\-\\-demo)\n",
                             "SimSocket=/run/kovan\\-devsim/devsim.sock\n", "sudo systemctl restart kovansvc\n"})
        EXPECT_NE(sim.find(step), std::string::npos) << step;
    // The service's own page must name the same socket path as the simulator's page.
    EXPECT_NE(readFile(sourceRoot() + "/docs/man/kovansvc.8").find("/run/kovan\\-devsim/devsim.sock"),
              std::string::npos);
}

TEST(PackagedSimulator, AServiceUserWithTheFoldersGroupFindsTheDevice) {
    // Changing to another user with setpriv and giving a folder to another group both need root,
    // so an unprivileged run skips instead of failing.
    if (::geteuid() != 0) GTEST_SKIP() << "running the service as another user needs root";
    const passwd* user = ::getpwnam("nobody");
    const group* grp = ::getgrnam("nogroup");
    if (!user || !grp) GTEST_SKIP() << "no user nobody or group nogroup";
    const uid_t uid = user->pw_uid;
    const gid_t gid = grp->gr_gid;

    const std::string build = ChildProcess::testProgramFolder();
    const std::string service = build + "/service/kovansvc";
    const std::string simulator = build + "/tools/devsim/kovan-devsim";
    ASSERT_TRUE(fs::exists(service) && fs::exists(simulator));

    test::ScratchDir scratch;
    // Mode 0755 lets the user nobody pass through the scratch folder to reach the socket folder
    // and the service home inside it.
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // The simulator's folder: its user's, the service's group, set-group-ID.
    const std::string folder = scratch.file("kovan-devsim");
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), gid), 0);
    // 02770 sets the set-group-ID bit, so entries made inside take the folder's group, nogroup,
    // rather than root's group. The group and owner get full access and others get none.
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    const std::string socket = folder + "/devsim.sock";
    // The shell sets umask 007 and then execs the simulator in place. The simulator path and
    // socket arrive as $0 and $1, so neither is quoted into the command text.
    ChildProcess sim({"/bin/sh", "-c", "umask 007; exec \"$0\" --socket \"$1\" --demo", simulator, socket},
                     scratch.file("sim.out"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 20s)) << readFile(scratch.file("sim.out"));
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_gid, gid);
    // A socket is bound with mode 0777 less the umask, so umask 007 gives 0770. Masking with 0077
    // leaves 0070: full group access and nothing for others.
    EXPECT_EQ(st.st_mode & 0077, 0070u) << std::oct << st.st_mode;

    // The service's home belongs to its user, as /var/lib/kovan belongs to kovan.
    const std::string home = scratch.file("home");
    fs::create_directory(home);
    std::ofstream(home + "/Kovan.INI") << "[General]\nListenPort=" << freePort() << "\nWritePort=" << freePort()
                                       << "\n[Devices]\nSimSocket=" << socket << "\n";
    // The service user owns its home and settings, and mode 0750 lets it create Data/Kovan.LOG
    // there.
    ASSERT_EQ(::chown(home.c_str(), uid, gid), 0);
    ASSERT_EQ(::chown((home + "/Kovan.INI").c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0750), 0);
    // --clear-groups drops every supplementary group, so the service reaches the socket only
    // because its one group, nogroup, owns the folder and the socket.
    ChildProcess svc({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                      "--clear-groups", service, "-S", "--home", home},
                     scratch.file("svc.out"));
    ASSERT_TRUE(svc.started());
    const auto log = [&] { return readFile(home + "/Data/Kovan.LOG"); };
    // The log is read again on each poll. On failure, the log and both programs' output are
    // printed.
    EXPECT_TRUE(waitFor([&] { return log().find("Aygıt açıldı.") != std::string::npos; }))
        << log() << readFile(scratch.file("svc.out")) << readFile(scratch.file("sim.out"));
}

}  // namespace
}  // namespace kovan
