-- wrk script: every request asks for a short code picked at random from a file of codes, one a
-- line, given after "--" on wrk's command line. At the end one line for bench/share-bench:
--     requests=N seconds=S p99_ms=P errors=E
-- where errors counts failed connections, reads, writes, timeouts and answers of 400 or more
-- (an unknown code is a 404), so a row measured on wrong answers shows.
--
--     wrk -t2 -c64 -d10s -s bench/share-codes.lua http://127.0.0.1:PORT -- CODES
--
-- With "walk THREADS" after the file, the codes are asked in turn instead, thread k of THREADS
-- asking codes k, k + THREADS, and so on, so that a short run asks for every code: a warm-up after
-- which the server has followed each one.

local codes = {}
local threads = 0
local walk = nil -- the next code's place when walking
local stride = 1

-- Runs in the main state for each thread before it starts: each gets its own random sequence.
function setup(thread)
    threads = threads + 1
    thread:set("seed", threads)
end

-- Runs in each thread's own state: each thread reads the whole list.
function init(args)
    for code in io.lines(args[1]) do
        codes[#codes + 1] = "/" .. code
    end
    math.randomseed(os.time() * 1000 + seed)
    if args[2] == "walk" then
        stride = tonumber(args[3])
        walk = seed
    end
end

-- A browser's user agent, so that each redirect goes the whole way of counting a click (a request
-- without one is left out at the first step).
local headers = {["User-Agent"] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"}

function request()
    if walk then
        local code = codes[(walk - 1) % #codes + 1]
        walk = walk + stride
        return wrk.format("GET", code, headers)
    end
    return wrk.format("GET", codes[math.random(#codes)], headers)
end

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("requests=%d seconds=%.3f p99_ms=%.3f errors=%d\n",
        summary.requests, summary.duration / 1e6, latency:percentile(99) / 1000,
        e.connect + e.read + e.write + e.timeout + e.status))
end
