-- String building: n concatenations of one character onto a growing string.
local n = tonumber(arg[1])
local s = ""
for i = 1, n do
  s = s .. "x"
end
print(#s)
