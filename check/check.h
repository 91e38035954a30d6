// KOB_tic-check: says what a run of KOB_tic would do now, and what in its
// setup needs the sysop. Each ticket is foreseen by the run's own order of
// steps and decisions (DisposeTicket), with the calls on the system answered
// from what is on disk; a .bad ticket is judged from its lines, its file,
// its area and the tickets in the inbound that may name the same file, and
// the setup from what the directories and the mailer's configuration hold.
// It changes nothing unless asked to rename .bad tickets back (then holding
// the run's lock) or to run KOB_tic. On Windows a run cannot delete or move a
// ticket or data file in the moment the check has it open to read it: that
// ticket stays for the next run.
#pragma once

#include <string>
#include <vector>

// Exit status: 0 nothing needs the sysop, 1 something does, 2 usage error.
int RunCheck(const std::vector<std::string>& args);

// Where a line of a binkd configuration stands.
struct MailerLine {
  std::string file;
  int line = 0;
};

// An exec line: the command binkd runs after a session that brought a file
// matching one of its masks.
struct MailerExec {
  std::string command;
  MailerLine at;
};

// The two inbounds of a binkd configuration, and its exec lines. binkd takes
// the secure inbound for unsecure sessions too when "inbound-nonsecure" is
// absent.
struct MailerInbounds {
  std::string secure;    // "" when the file names none
  std::string unsecure;  // as binkd takes it
  bool unsecure_named = false;
  MailerLine secure_at, unsecure_at;
  std::string include;            // the last file an include line names
  std::vector<MailerExec> execs;  // each once, in the order binkd reads them
  // Includes that binkd or the check cannot follow, in words.
  std::vector<std::string> problems;
  // How many files were read: each included file once, however often it is
  // included.
  int files_read = 0;
};
// The keywords of one file's text, its includes not followed.
MailerInbounds ParseBinkdConfig(const std::string& text);
// The whole configuration from the file at `path`, following binkd's
// includes in their place (full paths only, as deep as binkd goes). A file
// included again is not read again: what it sets is taken from its first
// reading.
MailerInbounds ReadBinkdConfig(const std::string& path);
