// What every host class throws, whatever the format: a library that won't load,
// has no entry, an entry or object that refuses or hands over something broken, a
// request the effect can't serve. The message names the file and what is wrong.
#pragma once

#include <stdexcept>

namespace mb2::host {

class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace mb2::host
