-- wrk script: GET /healthz on every connection, each waiting HEALTHZ_DELAY_MS between requests, so
-- that the rate is paced (about connections x 1000 a second at 1 ms) rather than as fast as the
-- service answers: a load balancer's or a monitor's asking, beside the redirects measured.
--
--     wrk -t1 -c10 -d10s -s bench/share-healthz.lua http://127.0.0.1:PORT
-- At the end one line for bench/share-bench:
--     healthz_requests=N seconds=S errors=E

function request()
    return wrk.format("GET", "/healthz")
end

function delay()
    return 1
end

local failed = 0

function response(status)
    if status ~= 200 then
        failed = failed + 1
    end
end

function done(summary, latency, requests)
    local errors = summary.errors
    io.write(string.format("healthz_requests=%d seconds=%.3f errors=%d\n", summary.requests,
                           summary.duration / 1e6,
                           errors.connect + errors.read + errors.write + errors.timeout +
                               errors.status))
end
