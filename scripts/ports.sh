# Port checks the run scripts share; sourced, not run.

# True once something listens on the port, read from the kernel's socket table.
# A connection is no proof: with nobody listening, a connect to a port of the
# ephemeral range can pick that same port as its source and join itself; and
# the daemon never sees a connection that says nothing.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# True when no socket of any state uses the port on this machine.
port_unused() {
  local hex
  hex=$(printf '%04X' "$1")
  ! awk -v port=":$hex" 'substr($2, length($2) - 4) == port { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
