// What a task keeps of its supervisor connection.
#pragma once
#include "yaro/list.h"
#include "yaro/port.h"

namespace tasklib {

struct Connection {
  _PORT* supervisor = nullptr;
  YaroList* groups = nullptr;
  YaroList* handlers = nullptr;
};

Connection& TheConnection();

}  // namespace tasklib
