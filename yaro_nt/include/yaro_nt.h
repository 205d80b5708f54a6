// The YARO runtime: public memory, resources, semaphores, ports and messages, timers, the
// station clock and the console, assigns and files, FileDB record files, windows, drawing,
// gadgets and the text console.
#pragma once
#include "yaro/clock.h"
#include "yaro/console.h"
#include "yaro/file.h"
#include "yaro/filedb.h"
#include "yaro/gadget.h"
#include "yaro/image.h"
#include "yaro/list.h"
#include "yaro/list_range.h"
#include "yaro/memory.h"
#include "yaro/port.h"
#include "yaro/public_resource.h"
#include "yaro/semaphore.h"
#include "yaro/system.h"
#include "yaro/tags.h"
#include "yaro/text_console.h"
#include "yaro/thread_priority.h"
#include "yaro/timer.h"
#include "yaro/window.h"
