// An owning pointer to a machine context for tests.
#pragma once

#include <memory>

#include "core/gb.h"

struct ctx_deleter {
    void operator()(gb_context* c) const { gb_destroy(c); }
};
using ctx_ptr = std::unique_ptr<gb_context, ctx_deleter>;
