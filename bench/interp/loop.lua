-- Counted loop: sum of 0 .. n-1.
local n = tonumber(arg[1])
local sum = 0
for i = 0, n - 1 do
  sum = sum + i
end
print(sum)
