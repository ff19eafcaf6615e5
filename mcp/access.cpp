#include "mcp/access.hpp"
