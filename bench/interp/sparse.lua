-- Sparse keys: n integer keys i * 2003 inserted (value i), then each looked up once.
local n = tonumber(arg[1])
local t = {}
for i = 0, n - 1 do
  t[i * 2003] = i
end
local sum = 0
for i = 0, n - 1 do
  sum = sum + t[i * 2003]
end
print(sum)
