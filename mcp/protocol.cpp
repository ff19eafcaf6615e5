#include "mcp/protocol.hpp"
