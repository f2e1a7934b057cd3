# Sourced by debian/tests/printer-app-ipp and debian/tests/service-as-user: runs the installed
# mosaic-printer-app server in the background at a free port of the loopback addresses, waits
# for it to end after a shutdown, stops it when a check fails, and prints a PDF through it.
# Sets app_pid and app_port.
app=/usr/bin/mosaic-printer-app     # not a PATH search: a copy in /usr/local/bin must not stand in
app_pid=""
app_port=""
# Words put before "$app" by app_start, such as setpriv to run the server as another user.
app_runner=()

# Answers whether something accepts connections on 127.0.0.1:$1.
app_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# app_start OUTPUT [SERVER-OPTION...]: "server -o SERVER-OPTION ... -o server-port=PORT" (the
# last server-port given wins), its output in OUTPUT, at a port nobody listens on. A port can still be taken between the probe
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
        "${app_runner[@]}" "$app" server "${options[@]}" -o server-port="$candidate" >"$out" 2>&1 &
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

# app_make_pdf FILE: a small PDF of one page, text and two colour patches, made with the
# Ghostscript the app runs.
app_make_pdf() {
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$1" -c \
        '/Helvetica findfont 24 scalefont setfont 72 720 moveto (mosaic-printer-app) show
         0 0.6 0.9 setrgbcolor 72 520 200 150 rectfill
         0.9 0.1 0.2 setrgbcolor 300 520 200 150 rectfill showpage'
}

# app_print_pdf PRINTER-URI PDF FOLDER: ipptool's print-job.test sends the PDF, then waits
# until the job has ended and wants it completed (ipptool carries the job-id of the first
# file's answer into the second, written to FOLDER). Prints ipptool's report; fails with it.
app_print_pdf() {
    cat >"$3/job-completed.test" <<'EOF'
{
	NAME "The job ends"
	OPERATION Get-Job-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR language attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR integer job-id $job-id
	ATTR name requesting-user-name $user
	STATUS successful-ok
	EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 600
}
{
	NAME "The job is completed"
	OPERATION Get-Job-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR language attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR integer job-id $job-id
	ATTR name requesting-user-name $user
	STATUS successful-ok
	EXPECT job-state WITH-VALUE 9
	DISPLAY job-state
	DISPLAY job-state-message
	DISPLAY job-impressions-completed
}
EOF
    /usr/bin/ipptool -t -f "$2" "$1" /usr/share/cups/ipptool/print-job.test "$3/job-completed.test" 2>&1
}
