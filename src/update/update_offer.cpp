#include "update/update_offer.hpp"
