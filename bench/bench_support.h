// A temporary emulated machine for the benchmarks: drive C is a fresh
// folder, removed again at the end.
#pragma once

#include <string>

namespace zebbench {

class Machine {
 public:
  Machine();
  ~Machine();
  // The host path of a DOS-relative path below drive C ("OUT/X").
  std::string host(const std::string& relative) const { return root_ + "/C/" + relative; }
  // Fills a folder of drive C with count empty files named F0000001 ...
  void fill(const std::string& folder, int count) const;

 private:
  std::string root_;
};

}  // namespace zebbench
