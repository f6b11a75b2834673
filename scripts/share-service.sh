# The short-link service for the scripts and tests that show the whole job on 127.0.0.1.
# Sourced.

# A TCP port on 127.0.0.1 that was free a moment ago.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts PROGRAM (vantrel-share) on 127.0.0.1:PORT with its store and log in FOLDER, every host
# allowed (the sample pages are on 127.0.0.1 too), and waits until it listens. Sets share_pid.
start_share_service() {
    local program=$1 port=$2 folder=$3
    "$program" --listen "127.0.0.1:$port" --database "sqlite:$folder/links.db" \
        --allow-host '*' 2>>"$folder/vantrel-share.log" &
    share_pid=$!
    for _ in $(seq 100); do
        grep -q ': listening on ' "$folder/vantrel-share.log" 2>/dev/null && return 0
        kill -0 "$share_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "vantrel-share did not start: $(cat "$folder/vantrel-share.log")" >&2
    return 1
}
