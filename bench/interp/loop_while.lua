-- Counted loop: sum of 0 .. n-1, written as a while loop (as the engine's loop is).
local n = tonumber(arg[1])
local sum = 0
local i = 0
while i < n do
  sum = sum + i
  i = i + 1
end
print(sum)
