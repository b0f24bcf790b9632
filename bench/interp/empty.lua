-- Start-up: nothing but reading the argument, as the other programs do.
local n = tonumber(arg[1])
print(n)
