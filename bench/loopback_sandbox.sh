# Sourced by the benchmark entry points (bench/startup, bench/ipc): puts the
# calling script into private namespaces with a local HTTPS set-up.
#
#   source "$here/loopback_sandbox.sh"
#   enter_loopback_sandbox "$0" "$@"
#
# Needs root and unshare(1). The script re-executes itself in a new mount,
# network and PID namespace, brings `lo` up, makes a throw-away CA and a
# certificate for 127.0.0.1, and bind-mounts the system bundle plus that CA
# over /etc/ssl/certs/ca-certificates.crt so that every program trusts the
# local HTTPS server. Nothing it does is visible outside the namespaces, and
# every process left at the end dies with them.
#
# Back in the caller, inside the namespaces, these are exported:
#   TELVO_BENCH_WORK         a scratch folder, removed when the script exits
#   TELVO_BENCH_SERVER_CERT  the server certificate (127.0.0.1, localhost)
#   TELVO_BENCH_SERVER_KEY   its key

sandbox_die() {
  echo "bench: $*" >&2
  exit 2
}

enter_loopback_sandbox() {
  local script="$1"
  shift
  if [ "${TELVO_BENCH_INSIDE:-}" != 1 ] || [ $$ -ne 1 ]; then
    [ "$(id -u)" -eq 0 ] ||
      sandbox_die "must run as root: the benchmark needs its own network namespace (private loopback) and mount namespace (test CA bundle)"
    local tool
    for tool in unshare ip openssl Xvfb dbus-daemon dbus-send; do
      command -v "$tool" >/dev/null || sandbox_die "$tool not found (see scripts/install-deps)"
    done
    [ -f /etc/ssl/certs/ca-certificates.crt ] ||
      sandbox_die "/etc/ssl/certs/ca-certificates.crt missing (Debian package ca-certificates)"
    export TELVO_BENCH_INSIDE=1
    unshare --mount --net --pid --fork --mount-proc true ||
      sandbox_die "cannot create namespaces with unshare --mount --net --pid: the machine must allow it (CAP_SYS_ADMIN)"
    # --kill-child: when unshare is killed, the namespace's first process dies
    # and the kernel ends every process left in it.
    exec unshare --mount --net --pid --fork --mount-proc --kill-child -- "$script" "$@"
  fi

  # Inside the namespaces from here on.
  ip link set lo up

  TELVO_BENCH_WORK="$(mktemp -d /tmp/telvo-bench.XXXXXX)"
  # The folder's name is fixed into the trap now: the variable may be gone
  # by the time the script exits.
  # shellcheck disable=SC2064
  trap "rm -rf '$TELVO_BENCH_WORK'" EXIT
  local pki="$TELVO_BENCH_WORK/pki"
  mkdir -p "$pki"

  # Throw-away CA and a server certificate for the loopback address.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$pki/ca.key" -out "$pki/ca.crt" -days 2 -subj "/CN=Telvo Bench Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=localhost" 2>/dev/null
  cat >"$pki/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" \
    -CAcreateserial -out "$pki/server.crt" -days 2 -extfile "$pki/server.ext" 2>/dev/null

  # The bundle that GnuTLS (WebKitGTK through glib-networking) reads, visible
  # in this mount namespace only.
  cat /etc/ssl/certs/ca-certificates.crt "$pki/ca.crt" >"$pki/ca-bundle.crt"
  mount --bind "$pki/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt

  export TELVO_BENCH_WORK
  export TELVO_BENCH_SERVER_CERT="$pki/server.crt"
  export TELVO_BENCH_SERVER_KEY="$pki/server.key"
  export PYTHONDONTWRITEBYTECODE=1
}
