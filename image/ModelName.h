#pragma once

// The instrument's model name. Every user-visible text that names the model takes it through "%s",
// so that it is written in this one place.
constexpr const char kModelName[] = "Orla Tessa";
