// The device name a writing server appends under: "mcp-" and this machine's host name, cleaned so that
// it is a safe folder name, with the writer slot's number after the first.
#pragma once

#include <string>
#include <string_view>

namespace elvarin::mcp {

// The first usable of HOSTNAME, COMPUTERNAME, HOST and the output of `hostname`, cleaned; "" without one.
std::string host_name();
// Trimmed, cut at the first '.', every character but [A-Za-z0-9_] made a '-', hyphens stripped at both
// ends, at most 32 characters: "My Mac.local" gives "My-Mac", a name of symbols only gives "".
std::string clean_host_name(std::string_view raw);
// "mcp-<host>" for slot 1, "mcp-<host>-<n>" after; "mcp" / "mcp-<n>" without a host name.
std::string device_name(std::string_view host, int slot);

}  // namespace elvarin::mcp
