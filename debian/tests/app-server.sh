# Sourced by debian/tests/printer-app-ipp and tools/package-test.sh: runs the installed
# mosaic-printer-app server in the background at a free port of the loopback addresses, waits
# for it to end after a shutdown, and stops it when a check fails. Sets app_pid and app_port.
app=/usr/bin/mosaic-printer-app     # not a PATH search: a copy in /usr/local/bin must not stand in
app_pid=""
app_port=""

# Answers whether something accepts connections on 127.0.0.1:$1.
app_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# app_start OUTPUT [SERVER-OPTION...]: "server -o server-port=PORT -o SERVER-OPTION ...", its
# output in OUTPUT, at a port nobody listens on. A port can still be taken between the probe
# and the server's bind; then the server ends at start-up and the next try takes another port.
# Returns 1 when no try started a server that answers.
app_start() {
    local out=$1 option candidate
    shift
    local options=()
    for option in "$@"; do options+=(-o "$option"); done
    for _ in 1 2 3 4 5; do
        candidate=$((20000 + RANDOM % 30000))
        app_listening "$candidate" && continue
        "$app" server -o server-port="$candidate" "${options[@]}" >"$out" 2>&1 &
        app_pid=$!
        for _ in $(seq 150); do
            if app_listening "$candidate"; then
                app_port=$candidate
                return 0
            fi
            kill -0 "$app_pid" 2>/dev/null || break
            sleep 0.2
        done
        app_kill
    done
    return 1
}

# Ends the server started here, if any: SIGTERM, then SIGKILL after 10 s.
app_kill() {
    [ -n "$app_pid" ] || return 0
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

# After a shutdown request: waits up to 30 s for the server to end and returns its exit status
# (124 when it did not end). PAPPL looks at the request when its loop wakes; a connection
# wakes it.
app_wait_end() {
    local status=0
    for _ in $(seq 150); do
        kill -0 "$app_pid" 2>/dev/null || break
        app_listening "$app_port" || true
        sleep 0.2
    done
    if kill -0 "$app_pid" 2>/dev/null; then return 124; fi
    wait "$app_pid" || status=$?
    app_pid=""
    return "$status"
}
