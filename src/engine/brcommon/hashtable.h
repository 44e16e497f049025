// hashtable.h: a generic string-keyed hash table with an ordered list of all
// its items (the IRC client's tables of protocol and CTCP handlers).
// Items are copied into the table or referenced; keys live in the item as a
// character array or as a pointer. The table takes its memory from the
// process heap, never from the zone: it is filled and used on the IRC thread,
// and the zone is main-thread only. No lock: one thread per table.
#pragma once

#include "br_types.h"

// ---- flags
#define HT_ITEMS_IN_TABLE 0x1  // items copied into their entries
#define HT_OWNS_ITEMS 0x2      // (without 0x1) the table frees referenced items
#define HT_CASE_SENSITIVE 0x4  // keys hashed and compared with case
#define HT_SORTED_LIST 0x8     // the list of all items in ascending key order

// ---- types
typedef struct listhead_s {
  struct listhead_s *previous, *next;  // circular; an empty list points to itself
} listhead_t;

typedef uint32_t (*getkey_t)(const char *key);
typedef const char *(*keyfromentry_t)(const void *entry, size_t key_offset);
typedef int (*comparekey_t)(const char *a, const char *b);
typedef brboolean (*ht_apply_funct)(void *item, void *data);

struct hashtable_s {
  size_t size;  // buckets, a prime
  unsigned int flags;
  size_t item_size;
  size_t key_offset;
  size_t key_length;  // 0: the item holds a pointer to its key
  getkey_t GetKey;
  keyfromentry_t KeyFromEntry;
  comparekey_t CompareKey;
  listhead_t all_items;
  listhead_t buckets[1];  // `size` heads, allocated with the table
};
typedef struct hashtable_s *hashtable_t;

// Ownership: with key_length 0 and HT_ITEMS_IN_TABLE or HT_OWNS_ITEMS the
// table owns the key strings; with HT_OWNS_ITEMS it owns the items. What it
// owns it frees with free(), so keys and items handed over through
// HT_PutItem must come from malloc (strdup for keys).

// ---- interface
hashtable_t HT_Create(size_t size, unsigned int flags, size_t item_size, size_t key_offset, size_t key_length);
// The item of key or null. With `created`, a missing key gets a new zeroed
// item holding the key, and *created tells which happened.
void *HT_GetItem(hashtable_t table, const char *key, brboolean *created);
// Null when inserted or replaced in place; the existing item when the key is
// taken and replacement not allowed; the replaced item of a table that
// neither copies nor owns its items.
void *HT_PutItem(hashtable_t table, void *item, brboolean allow_replacement);
// brfalse when the key is absent. *found receives the item of a table that
// neither copies nor owns items, else null.
brboolean HT_DeleteItem(hashtable_t table, const char *key, void **found);
// Calls function for every item in list order until it answers brfalse.
void HT_Apply(hashtable_t table, ht_apply_funct function, void *data);
void HT_Destroy(hashtable_t table);

// ---- building blocks, exposed for tests
uint32_t _HT_GetKey(const char *key);
uint32_t _HT_GetCIKey(const char *key);
brboolean _HT_IsPrime(size_t n);
size_t _HT_NextPrime(size_t n);
