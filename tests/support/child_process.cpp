/*
 * Starts a program with fork and execv in the given working directory, with its standard output
 * and error both sent to output.txt there, and lets the owner poll for its exit, interrupt it and
 * read what it has written so far. pid_ is positive only while a child may still be running: Wait
 * sets it to -1 once the child is reaped, after which Interrupt and the destructor do nothing and
 * exit_code_ keeps the result for any later Wait.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvane_test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_directory)
    : output_file_(working_directory + "/output.txt") {
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv is built before fork so the child allocates nothing; the pointers stay valid because
  // argv_strings lives until execv replaces the process.
  for (auto& arg : argv_strings) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor itself at exec, but the dup2 copies on descriptors 1 and 2 do
  // not carry the flag, so the program keeps writing to the file.
  const int output = open(output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) throw std::runtime_error("cannot create " + output_file_);
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    if (chdir(working_directory.c_str()) != 0) _exit(126);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its copy on both paths, before the throw as well.
  close(output);
  if (pid_ < 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    // WNOHANG makes this a poll every 50 ms; on time-out it returns -1 but leaves pid_ set, so a
    // later Wait can try again.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A child ended by a signal also gives -1.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return exit_code_;
}

void ChildProcess::Interrupt() {
  if (pid_ > 0) kill(pid_, SIGINT);
}

std::string ChildProcess::Output() const {
  std::ifstream file(output_file_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace orvane_test
