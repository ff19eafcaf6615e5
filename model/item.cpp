#include "model/item.hpp"
