# Reads `strace -f` output and prints "PROGRAM CALL" for every call a run of
# one of our programs makes, from its execve to its exit: KOB_tic, the trace
# program KOB_tic-trace, and KOB_tic-check where its arguments hold --run
# (the units' and binkd's way; its report, run by hand, is left out). The
# arguments are those strace prints, so it must print enough of each (-s).
# Prints the number of runs of each program on standard error.
#
# The C library's name-service client, which a lookup of a user's name tries
# first (an AF_UNIX socket, then a connect to nscd's or systemd-userdb's
# socket), is told apart as "socket@name-service" and "connect@name-service":
# a filter that refuses it leaves the lookup to /etc/passwd and /etc/group.
#
# Pids are reused, so a process counts as a run only from an execve of the
# program that took effect, and stops counting at its exit, at an execve of
# anything else, and when a fork or a new thread is handed its pid. A thread
# that calls execve goes on under its process's pid ("superseded").
function returned(line,  parts, n) {
  n = split(line, parts, / = /)
  if (n < 2) return ""
  sub(/ .*/, "", parts[n])
  return parts[n]
}
# The program an execve line starts, "" when it is none of ours.
function ours(line,  path, n, parts) {
  path = line
  sub(/^execve\("/, "", path)
  sub(/".*/, "", path)
  n = split(path, parts, "/")
  if (parts[n] == "KOB_tic" || parts[n] == "KOB_tic-trace") return parts[n]
  # An argument of its own, not a quote inside a path (strace escapes those).
  if (parts[n] == "KOB_tic-check" && line ~ /[[ ]"--run"[],]/) return parts[n]
  return ""
}
# A socket held back to see whether the connect after it is a name lookup's.
function let_go(pid) {
  if (pid in held) print held[pid], "socket"
  delete held[pid]
  delete held_fd[pid]
}
function take(pid, name) {
  program[pid] = name
  marked[pid] = NR
  runs[name]++
}
{
  pid = $1
  rest = $0
  sub(/^[0-9]+ +/, "", rest)
  if (rest ~ /^\+\+\+ superseded by execve in pid [0-9]+ /) {
    thread = rest
    sub(/^\+\+\+ superseded by execve in pid /, "", thread)
    sub(/ .*/, "", thread)
    let_go(pid)
    let_go(thread)
    delete program[pid]
    if (pending[thread] != "") take(pid, pending[thread])
    delete pending[thread]
    delete program[thread]
    superseded[pid] = 1
    next
  }
  if (rest ~ /^\+\+\+ /) {
    let_go(pid)
    delete program[pid]
    delete pending[pid]
    next
  }
  resumed = match(rest, /^<\.\.\. [a-z0-9_]+ resumed>/)
  if (resumed) {
    call = substr(rest, 6, RLENGTH - 14)
  } else if (match(rest, /^[a-z0-9_]+\(/)) {
    call = substr(rest, 1, RLENGTH - 1)
    started[pid] = NR
  } else {
    next
  }
  finished = rest !~ /(<unfinished \.\.\.>|<pid changed to [0-9]+ \.\.\.>)$/
  if (pid in held) {
    if (resumed && call == "socket") {
      if (finished) held_fd[pid] = returned(rest)
      next
    }
    if (!resumed && call == "connect" && held_fd[pid] ~ /^[0-9]+$/ &&
        index(rest, "connect(" held_fd[pid] ", {sa_family=AF_UNIX, sun_path=\"") == 1 &&
        rest ~ /sun_path="(\/var\/run\/nscd\/socket"|\/run\/systemd\/userdb\/)/) {
      print held[pid], "socket@name-service"
      print held[pid], "connect@name-service"
      delete held[pid]
      delete held_fd[pid]
      next
    }
    let_go(pid)
  }
  if (call == "execve") {
    if (!resumed) pending[pid] = ours(rest)
    if (finished) {
      if (superseded[pid]) {
        delete superseded[pid]  # taken or dropped at the superseded line
      } else if (returned(rest) == "0") {
        if (pending[pid] != "") take(pid, pending[pid])
        else delete program[pid]
      }
      delete pending[pid]
    }
    next
  }
  if (finished && call ~ /^(clone|clone3|fork|vfork)$/) {
    child = returned(rest)
    # A mark from before this call began is an earlier process's.
    if ((child in program) && marked[child] < started[pid]) delete program[child]
  }
  if (!(pid in program) || resumed) next
  if (call == "socket" && rest ~ /^socket\(AF_UNIX,/) {
    held[pid] = program[pid]
    held_fd[pid] = finished ? returned(rest) : ""
  } else {
    print program[pid], call
  }
}
END {
  for (pid in held) let_go(pid)
  printf "KOB_tic %d KOB_tic-trace %d KOB_tic-check %d\n", runs["KOB_tic"],
    runs["KOB_tic-trace"], runs["KOB_tic-check"] > "/dev/stderr"
}
