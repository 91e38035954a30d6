# Reads `strace -f` output and prints "PROGRAM CALL" for every call a run of
# one of our programs makes, from its execve to its exit: KOB_tic, the trace
# program KOB_tic-trace, and KOB_tic-check where its arguments hold --run
# (the units' and binkd's way; its report, run by hand, is left out). The
# arguments are those strace prints, so it must print enough of each (-s).
# Prints the number of runs of each program on standard error.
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
    delete program[pid]
    if (pending[thread] != "") take(pid, pending[thread])
    delete pending[thread]
    delete program[thread]
    superseded[pid] = 1
    next
  }
  if (rest ~ /^\+\+\+ /) {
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
  if ((pid in program) && !resumed) print program[pid], call
}
END {
  printf "KOB_tic %d KOB_tic-trace %d KOB_tic-check %d\n", runs["KOB_tic"],
    runs["KOB_tic-trace"], runs["KOB_tic-check"] > "/dev/stderr"
}
