-- Table insert and lookup: n integer keys inserted, then each looked up once.
local n = tonumber(arg[1])
local t = {}
for i = 0, n - 1 do
  t[i] = i
end
local sum = 0
for i = 0, n - 1 do
  sum = sum + t[i]
end
print(sum)
