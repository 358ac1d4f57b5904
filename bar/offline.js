// offline page
