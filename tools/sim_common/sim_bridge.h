// The far side of a call made through a simulated modem or PAD: the data is
// echoed, handed to a second pty or an existing tty (where another peer, such
// as a logger simulator, sits), or appended to a file.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "sim_line.h"

namespace dh::sim {

class Bridge {
 public:
  // spec: "echo", "none", "pty" (path printed as "bridge PATH" on stdout),
  // "device:PATH" or "file:PATH".
  bool Open(const std::string& spec, std::string& err) {
    if (spec == "echo") {
      echo_ = true;
    } else if (spec == "none") {
    } else if (spec == "pty") {
      line_ = std::make_unique<Line>();
      std::string path;
      if (!line_->CreatePty(path, err)) return false;
      line_->SetStay(true);
      std::printf("bridge %s\n", path.c_str());
      std::fflush(stdout);
    } else if (spec.rfind("device:", 0) == 0) {
      line_ = std::make_unique<Line>();
      if (!line_->OpenDevice(spec.substr(7), err)) return false;
    } else if (spec.rfind("file:", 0) == 0) {
      file_ = std::make_unique<std::ofstream>(spec.substr(5), std::ios::binary | std::ios::app);
      if (!*file_) {
        err = "cannot open " + spec.substr(5);
        return false;
      }
    } else {
      err = "bad bridge '" + spec + "'";
      return false;
    }
    return true;
  }

  void SetTrace(Trace* t) {
    if (line_) line_->SetTrace(t, "remote>", "remote<");
  }

  // Data sent into the call.
  void Write(std::string_view d) {
    if (echo_)
      echoed_.append(d);
    else if (line_)
      line_->Write(d);
    else if (file_)
      file_->write(d.data(), static_cast<std::streamsize>(d.size())).flush();
  }

  // Data coming out of the call; false once the far side has gone (the line
  // of a device bridge closed).
  bool Read(std::string& into) {
    if (!echoed_.empty()) {
      into.append(echoed_);
      echoed_.clear();
    }
    if (line_ && !line_->Read(into)) {
      line_.reset();
      return false;
    }
    return true;
  }

  void Flush() {
    if (line_) line_->Flush();
  }

  const Line* line() const { return line_.get(); }

 private:
  bool echo_ = false;
  std::string echoed_;
  std::unique_ptr<Line> line_;
  std::unique_ptr<std::ofstream> file_;
};

}  // namespace dh::sim
