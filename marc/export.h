// Visibility of the toolkit's public classes: the library is built with hidden
// symbols and exports only what is marked here.
#pragma once

#define RAVELT_API __attribute__((visibility("default")))
