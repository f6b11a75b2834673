# Starts an Xvfb of one's own for the scripts and tests that need a real X server. Sourced.
#
#     start_xvfb WIDTHxHEIGHTxDEPTH [XVFB-OPTIONS...]
#
# sets xvfb_display (":N", for DISPLAY) and xvfb_pid, which the caller ends (stop_xvfb, or a
# kill of its own). Xvfb picks a free display number itself (-displayfd) and listens on no TCP
# port. Fails when no display is ready within 10 s.

xvfb_pid=
xvfb_display=

start_xvfb() {
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$@" -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        rm -f "$display_file"
        stop_xvfb
        echo "Xvfb did not start" >&2
        return 1
    fi
    xvfb_display=":$(cat "$display_file")"
    rm -f "$display_file"
}

stop_xvfb() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
}
