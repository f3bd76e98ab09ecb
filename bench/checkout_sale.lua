-- wrk script of the checkout load: every request a sale of three distinct
-- products picked at random, one piece each, paid in cash to the cent.
-- Arguments after "--": the file of product ids (one a line, in the order
-- the seeder made them, so that the n-th costs 1000 + n cents) and the
-- session token.

local ids = {}
local token

function init(args)
    for line in io.lines(args[1]) do
        ids[#ids + 1] = line
    end
    token = args[2]
    math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
end

function request()
    local picked, lines, total = {}, {}, 0
    while #lines < 3 do
        local n = math.random(#ids)
        if not picked[n] then
            picked[n] = true
            lines[#lines + 1] = string.format('{"id":"%s","quantityMilli":1000}', ids[n])
            total = total + 1000 + (n - 1)
        end
    end
    local body = string.format(
        '{"items":[%s],"payments":[{"method":"cash","amountCents":%d,"tenderedCents":%d}]}',
        table.concat(lines, ","), total, total)
    return wrk.format("PUT", "/api/sales",
        {["Content-Type"] = "application/json", ["Authorization"] = "Bearer " .. token}, body)
end
