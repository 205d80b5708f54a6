// The YARO runtime: public memory, resources, semaphores, ports and messages, assigns and
// files, FileDB record files.
#pragma once
#include "yaro/file.h"
#include "yaro/filedb.h"
#include "yaro/list.h"
#include "yaro/memory.h"
#include "yaro/port.h"
#include "yaro/public_resource.h"
#include "yaro/semaphore.h"
#include "yaro/system.h"
#include "yaro/tags.h"
