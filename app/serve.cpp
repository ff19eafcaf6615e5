#include "app/serve.hpp"
