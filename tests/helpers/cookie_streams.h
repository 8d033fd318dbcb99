#ifndef TESTS_HELPERS_COOKIE_STREAMS_H
#define TESTS_HELPERS_COOKIE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Standard-I/O streams over memory whose reads and writes the test decides,
// for the paths a regular file never takes: data arriving in small pieces,
// read errors part way through, and writes that fail.

// cookie_reader_open(data, piece, fail_after): a read-only stream yielding
// the bytes of data, at most piece (nonzero) bytes per underlying read; once
// fail_after bytes have been delivered every further read fails with EIO
// (SIZE_MAX: never).  Close with fclose.  Returns null on failure.
FILE * cookie_reader_open(const std::vector<uint8_t> & data, size_t piece,
    size_t fail_after);

// cookie_writer_open(sink, capacity, writes): a write-only, unbuffered
// stream appending to *sink (which must outlive it); once capacity bytes
// have been accepted every further write fails with ENOSPC.  If writes is
// not null, the size of every underlying write is appended to it.  Close
// with fclose.  Returns null on failure.
FILE * cookie_writer_open(std::vector<uint8_t> * sink, size_t capacity,
    std::vector<size_t> * writes = nullptr);

// cookie_writer(sink, capacity, fail_once): the same stream as an object
// that holds its own state (nothing on the heap for a leak check to see
// while it is open) and closes f when it goes.  With fail_once, only the
// write that would pass byte capacity fails (ENOSPC, keeping the bytes
// before it), and later writes are accepted again, so that bytes beyond
// capacity show an operation that went on writing after a failed write.
// f is null if the stream could not be opened.
class cookie_writer {
public:
	cookie_writer(std::vector<uint8_t> * sink, size_t capacity,
	    bool fail_once = false);
	~cookie_writer();
	cookie_writer(const cookie_writer &) = delete;
	cookie_writer & operator=(const cookie_writer &) = delete;

	FILE * f = nullptr;

	struct state {
		std::vector<uint8_t> * sink;
		size_t capacity;
		std::vector<size_t> * writes;
		bool fail_once;
		bool failed;
	};

private:
	state st_;
};

#endif
