#pragma once
// Whole processes timed by the benchmark itself: fork and exec, the wall time to the child's
// end, and its peak resident memory. The peak is the child's own VmHWM, read at its exit stop
// (ptrace), because wait4's ru_maxrss carries the parent's size from before the exec.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace banco {

struct Medida {
  double ms = 0;
  long pico_kb = 0;  // VmHWM of the child; 0 when it could not be read
  int estado = -1;   // exit status
};

inline long vmhwm_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
  return 0;
}

// Runs `argv` in `carpeta` (empty: here) with its output thrown away.
inline Medida lanza(const std::vector<std::string>& argv, const std::filesystem::path& carpeta = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int nulo = open("/dev/null", O_WRONLY);
    dup2(nulo, 1);
    dup2(nulo, 2);
    if (!carpeta.empty() && chdir(carpeta.c_str()) != 0) _exit(126);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Medida m;
  int st = 0;
  // First stop: the exec. Then ask for a stop at exit, where the memory can still be read.
  if (waitpid(pid, &st, 0) == pid && WIFSTOPPED(st)) {
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    while (waitpid(pid, &st, 0) == pid) {
      if (WIFEXITED(st) || WIFSIGNALED(st)) break;
      if (WIFSTOPPED(st) && (st >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        m.pico_kb = vmhwm_kb(pid);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
      } else if (WIFSTOPPED(st)) {
        int senal = WSTOPSIG(st);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(senal == SIGTRAP ? 0 : senal)));
      }
    }
  }
  m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  m.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return m;
}

// The external floor: unpack the quote with unzip, check word/document.xml with xmllint and pack
// the same files again with zip. Three processes; the folders are cleared in between, untimed.
inline double suelo(const std::filesystem::path& docx, const std::filesystem::path& trabajo) {
  namespace fs = std::filesystem;
  const fs::path carpeta = trabajo / "suelo", salida = trabajo / "suelo.docx";
  fs::remove_all(carpeta);
  fs::remove(salida);
  double ms = 0;
  for (const auto& [argv, donde] :
       std::vector<std::pair<std::vector<std::string>, fs::path>>{
           {{"unzip", "-q", docx.string(), "-d", carpeta.string()}, {}},
           {{"xmllint", "--noout", (carpeta / "word/document.xml").string()}, {}},
           {{"zip", "-q", "-r", "-X", salida.string(), "."}, carpeta}}) {
    Medida m = lanza(argv, donde);
    if (m.estado != 0) throw std::runtime_error(argv[0] + " ha fallado");
    ms += m.ms;
  }
  return ms;
}

inline double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace banco
