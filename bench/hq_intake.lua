-- wrk: every request a distinct coder application with an empty short handle, distinct
-- from those of earlier runs on the same store too (the same bytes again are kept once,
-- which costs the store less than a new application).
local next_id = 0
local run = os.time()
function setup(thread)
  thread:set("id", run .. "z" .. next_id)
  next_id = next_id + 1
end
function init(args)
  n = 0
end
local rest = string.rep("\r\n", 13) .. "n\r\n" .. string.rep("\r\n", 6) .. "Y\r\nY\r\nY\r\n\r\ny\r\n"
request = function()
  n = n + 1
  -- digits and "z" only: no vowel, which the field editor never stores as a letter
  local body = "z" .. id .. "z" .. n .. "\r\n\r\n" .. rest
  return wrk.format("POST", "/api/applications?name=-cod.tvx",
                    { ["Content-Type"] = "application/octet-stream" }, body)
end
