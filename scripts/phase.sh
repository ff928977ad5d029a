# Sourced by the test scripts: `phase <name> <command>...` runs the command and then prints its wall and CPU time
# (user and system, its children's included), so that a slow run shows where the time went. The command's status
# is the phase's.
phase() {
  local TIMEFORMAT="phase $1: %0Rs wall, %0Us user, %0Ss system"
  shift
  time "$@"
}
