// Loads the driver with every symbol bound at once and looks up each listed
// export, as the Driver Manager does with dlsym.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
    return 1;
  }
  std::ifstream list(argv[2]);
  std::string name;
  int missing = 0;
  while (std::getline(list, name)) {
    if (name.empty() || name[0] == '#' || name.rfind("c++:", 0) == 0) continue;
    if (!dlsym(lib, name.c_str())) {
      std::fprintf(stderr, "missing: %s\n", name.c_str());
      ++missing;
    }
  }
  dlclose(lib);
  std::printf("%s\n", missing ? "FAILED" : "all exports resolved");
  return missing ? 1 : 0;
}
