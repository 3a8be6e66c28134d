/*
 * Holds, as compile-time C strings, the help pages and the error wording of kovanctl. Many error
 * entries are not whole sentences but pieces that are joined with a value. Those that end in a
 * space come before the value, and those that start with a space or a colon come after it. main
 * prints a command-line error as "kovanctl: ", the error, a space and kSeeHelp. CtlSession writes
 * each failure as one line on the error stream.
 */
#pragma once

// Every text kovanctl prints, in one place. The usage texts are what `--help` shows; the manual page
// docs/man/kovanctl.1 lists the same options.
namespace kovan::ctl::texts {

// Nothing in this file enforces the defaults and exit statuses named here, so they must be edited
// along with the code that sets them. The password order it describes is --password or
// --password-file, else KOVAN_PASSWORD, else empty; kTwoPasswords is the error for giving both
// options.
inline constexpr const char* kUsage =
    "usage: kovanctl [--host H[:P]] [--user NAME] [--password P | --password-file F] [--timeout S]\n"
    "                VERB [ARGS]\n"
    "\n"
    "A command-line client of the Kovan recorder service.\n"
    "\n"
    "Verbs:\n"
    "  login                         log in and print the login reply as JSON\n"
    "  states [--follow]             line states as JSON lines; --follow prints pushes until Ctrl+C\n"
    "  search --where COND [--block N] [--all]\n"
    "                                call records as JSON lines, totals on standard error\n"
    "  record ID                     one call record as JSON\n"
    "  fetch ID [--out FILE]         the recording's file (FILE - for standard output)\n"
    "  log                           the service log\n"
    "  listen CHANNEL_ID --seconds N --out FILE.wav\n"
    "                                N seconds of a line, decoded to 16-bit PCM WAVE\n"
    "  play ID --out FILE.wav        a recording as the service plays it, decoded to 16-bit PCM WAVE\n"
    "  dial NUMBER                   dial a number on the first line\n"
    "  phonebook [--csv]             phone-book entries as JSON lines, or CSV\n"
    "  command CODE [P1 [P2]]        a raw command message; its reply as JSON\n"
    "\n"
    "Options:\n"
    "  --host H[:P]        service address (default localhost:18000)\n"
    "  --user NAME         user name (default admin)\n"
    "  --password P        password (visible to other local users; prefer the next two)\n"
    "  --password-file F   read the password from the first line of F\n"
    "                      without either, KOVAN_PASSWORD, else the empty password\n"
    "  --timeout S         seconds to wait for the connection and for each reply (default 10)\n"
    "  -h, --help          this text; `kovanctl VERB --help` describes a verb\n"
    "  --version           the program's version\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed reply, 2 bad arguments, 3 cannot connect or time-out.\n";

// The result codes in this text pair with the refusal reasons further down: 0 with kRefusedLocal,
// 2 with kRefusedRemote and 3 with kRefusedWrong.
inline constexpr const char* kLoginHelp =
    "usage: kovanctl [OPTIONS] login\n"
    "Logs in and prints the login reply as one JSON object: result, accepted, server, version, user\n"
    "(id, name, disabled) and the password clue. The result is 1 accepted; from the service's own\n"
    "machine 0 for an unknown user, a disabled user or a wrong password; from another machine 2 while\n"
    "the service does not allow network access, else 3 for an unknown user, a disabled user or a wrong\n"
    "password. Exits 1 when the login is refused.\n";
// The last sentence explains why a followed session can end on its own: a login by another client
// replaces this one, and that shows up as kConnectionClosed.
inline constexpr const char* kStatesHelp =
    "usage: kovanctl [OPTIONS] states [--follow]\n"
    "Prints the state of every present line as one JSON object per line; state is idle, ringing (an\n"
    "incoming call not yet answered) or recording. With --follow it keeps\n"
    "printing every state the service pushes until Ctrl+C (or SIGTERM), then exits 0.\n"
    "The service keeps one client session: a later login by another client closes this connection.\n";
// The sample conditions use shell single quotes so that the double quotes around the date reach
// the service; the \" escapes produce them in the string. The default block of 20 lies inside the
// 1 to 10000 range of kBadBlock.
inline constexpr const char* kSearchHelp =
    "usage: kovanctl [OPTIONS] search --where COND [--block N] [--all]\n"
    "Runs a record search. COND is the condition the desktop client's search page builds, for example\n"
    "  --where 'RECORD.TYPE = 0'   or   --where 'RECORD.STARTDATE >= \"2026/01/01\"'\n"
    "Prints the first block of N records (default 20) as JSON lines, or every record with --all; the\n"
    "totals (records, duration, missed calls) go to standard error as one JSON object.\n"
    "A condition the service cannot run gives exit status 1.\n";
inline constexpr const char* kRecordHelp =
    "usage: kovanctl [OPTIONS] record ID\n"
    "Prints the call record ID as one JSON object; exit status 1 when there is no such record.\n";
// With FILE set to -, the file's bytes go to standard output, so the progress this text mentions
// has to stay on standard error to keep that output intact.
inline constexpr const char* kFetchHelp =
    "usage: kovanctl [OPTIONS] fetch ID [--out FILE]\n"
    "Copies the recording file of record ID, unchanged, to FILE (default: the file's own name in the\n"
    "current folder; - for standard output). Shows progress when standard error is a terminal.\n"
    "Exit status 1 when the record or its file is missing; a missed call has no recording.\n";
inline constexpr const char* kLogHelp =
    "usage: kovanctl [OPTIONS] log\n"
    "Prints the service log file.\n";
// The rate and mono layout named here and in kPlayHelp describe the WAVE file, and PcmWaveFile
// writes one channel unless asked for more. The two failure cases pair with kNotInCall and
// kNoSuchLine.
inline constexpr const char* kListenHelp =
    "usage: kovanctl [OPTIONS] listen CHANNEL_ID --seconds N --out FILE.wav\n"
    "Listens to the line CHANNEL_ID (the channelId of `states`) for N seconds of audio and writes it\n"
    "as a 16-bit PCM WAVE file (22050 Hz, mono). A line has audio only while it records (a call, or\n"
    "the microphone): exit status 1, with the reason, when the line is not in a call or does not exist.\n";
inline constexpr const char* kPlayHelp =
    "usage: kovanctl [OPTIONS] play ID --out FILE.wav\n"
    "Has the service play recording ID (as the desktop client's player does, in real time) and writes\n"
    "the decoded audio as a 16-bit PCM WAVE file (22050 Hz, mono).\n";
// The allowed characters match kBadDialNumber. The two exit statuses match the two failures: a bad
// character is an argument error, and kNoLineToDial covers the case of no attached device.
inline constexpr const char* kDialHelp =
    "usage: kovanctl [OPTIONS] dial NUMBER\n"
    "Asks the service to dial NUMBER (the digits 0-9, *, #, and , for a pause) on the first line.\n"
    "Exit status 2 for any other character, 1 when no recording device is attached.\n";
inline constexpr const char* kPhonebookHelp =
    "usage: kovanctl [OPTIONS] phonebook [--csv]\n"
    "Prints the phone book, one JSON object per entry (id, name, numbers, email, address, note), or\n"
    "as CSV with a header line.\n";
// By this text, for the listed codes silence after the service has handled the message counts as
// success and prints nothing. For any other code the same silence is reported with
// kNoAnswerToCommand and kNoAnswerWhy, and the exit status is 1.
inline constexpr const char* kCommandHelp =
    "usage: kovanctl [OPTIONS] command CODE [P1 [P2]]\n"
    "Sends the command message CODE with parameters P1 and P2 and prints the reply as one JSON object\n"
    "(code, param1, param2). For the codes the service never answers (6, 7, 8, 10, 74, 92, 95, 100, 101)\n"
    "it only makes sure the service has taken the message, and prints nothing. A code the service does\n"
    "not know, or a command that failed without a reply, gives exit status 1 as soon as the service has\n"
    "handled the message.\n";

// Command line.
inline constexpr const char* kUnknownOption = "unknown option: ";
// The entries that end in a space, or begin with one, are halves of a line that are joined with
// the offending option, verb or value, such as an option name followed by kNotForVerb and the
// verb.
inline constexpr const char* kUnknownVerb = "unknown verb: ";
inline constexpr const char* kMissingVerb = "missing verb";
inline constexpr const char* kMissingValue = "missing value for ";
inline constexpr const char* kNotForVerb = " does not apply to ";
inline constexpr const char* kTooManyArguments = "too many arguments for ";
inline constexpr const char* kTooFewArguments = "missing argument for ";
// Each of these messages states its accepted range in words only, and nothing here ties the words
// to the check, so a changed limit needs its message edited too.
inline constexpr const char* kBadHost = "--host must be HOST or HOST:PORT with a port from 1 to 65535";
inline constexpr const char* kBadNumber = " must be a whole number";
inline constexpr const char* kBadTimeout = "--timeout must be a number of seconds from 1 to 3600";
inline constexpr const char* kBadBlock = "--block must be a number from 1 to 10000";
inline constexpr const char* kBadSeconds = "--seconds must be a number from 1 to 86400";
inline constexpr const char* kBadCode = "CODE must be a number from 0 to 65535";
inline constexpr const char* kBadDialNumber = "NUMBER may hold only the digits 0-9, *, # and , (a pause)";
inline constexpr const char* kMissingWhere = "search needs --where COND";
// Starts with a space because it follows the verb name, listen or play; the help text of each
// gives --out FILE.wav as required.
inline constexpr const char* kMissingOut = " needs --out FILE.wav";
inline constexpr const char* kMissingSeconds = "listen needs --seconds N";
inline constexpr const char* kTwoPasswords = "give only one of --password and --password-file";
inline constexpr const char* kCannotReadPasswordFile = "cannot read the password file ";
// main prints this hint on the same line of standard error, after "kovanctl: ", the parse error
// and one space.
inline constexpr const char* kSeeHelp = "(kovanctl --help lists the verbs and options)";

// Connection and replies.
inline constexpr const char* kCannotResolve = "cannot resolve ";
// kCannotResolve, kCannotConnect and kConnectTimedOut end in a space so that the host can follow.
// By the usage text these failures exit with status 3.
inline constexpr const char* kCannotConnect = "cannot connect to ";
inline constexpr const char* kConnectTimedOut = "no answer from ";
// kNoReply, and kNoAudio below, end in a space so that the time waited can follow; --timeout sets
// that wait for each reply.
inline constexpr const char* kNoReply = "no reply from the service within ";
inline constexpr const char* kConnectionClosed = "the service closed the connection";
// Reads as the opening for one of the three reasons after it, which match the result codes that
// kLoginHelp lays out.
inline constexpr const char* kLoginRefused = "login refused: ";
inline constexpr const char* kRefusedLocal = "no such user, user disabled or wrong password";
inline constexpr const char* kRefusedRemote = "the service does not allow remote connections";
inline constexpr const char* kRefusedWrong = "wrong user name or password";
inline constexpr const char* kSearchFailed = "the service could not run the search (see `kovanctl log`)";
// kNoRecord and kNoRecordFile come before a record ID; kRecordHelp and kFetchHelp give exit status
// 1 for both cases.
inline constexpr const char* kNoRecord = "no record ";
inline constexpr const char* kNoRecordFile = "no recording file for record ";
inline constexpr const char* kCannotWrite = "cannot write ";
inline constexpr const char* kPlayRefused = "the service refused to play ";
inline constexpr const char* kNoAudio = "no audio from the service within ";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kNoAnswerToCommand = "the service sent no reply to command ";
// Begins with a colon so that it can follow kNoAnswerToCommand and the code number, which keeps
// the whole reason on one line.
inline constexpr const char* kNoAnswerWhy =
    ": it does not know the code, or the command failed (see `kovanctl log`)";
inline constexpr const char* kNoLineToDial = "no line to dial on: no recording device is attached";
// kNoSuchLine is followed by the channel ID and then by kSeeStates.
inline constexpr const char* kNoSuchLine = "no line ";
inline constexpr const char* kSeeStates = " (`kovanctl states` lists the lines)";
// kLine and kRecord open a line for an ID that kNotInCall or kMissedCall completes. The
// missed-call ending goes with the check that isMissedCall makes after a fetch or play has failed.
inline constexpr const char* kLine = "line ";
inline constexpr const char* kRecord = "record ";
inline constexpr const char* kNotInCall = " is not in a call: its audio comes only while it records";
inline constexpr const char* kMissedCall = " is a missed call: missed calls have no recording";

}  // namespace kovan::ctl::texts
