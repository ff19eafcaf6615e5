#include "mcp/json_text.hpp"
