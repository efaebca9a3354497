// What the library says of itself to an NTRIP caster.
#pragma once

constexpr const char* kNtripUserAgentLine = "User-Agent: NTRIP gnsslink/1.0\r\n";
