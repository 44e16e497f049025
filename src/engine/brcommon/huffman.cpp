// huffman.cpp: the adaptive Huffman coder. It builds the static code of the
// message bit stream (the trees must come out bit-identical to every peer's,
// so the update rule and its tie-breaks are protocol) and codes the tail of
// connectionless "connect" packets adaptively.
// Owns the shared bit cursor `bloc` and the scratch buffers of the adaptive
// coder. Never reads or writes a bit outside the limit it is given: the
// compressed input comes from the network.
#include "brcommon.h"

// ---- state
int huffBloc; // the coder's bit cursor, shared by every coding call (msg.cpp's tables store it too)
#define bloc huffBloc

// The adaptive coder's output and its copy of the input it decodes; static
// because they are large and the coder is main-thread only.
static byte huffScratch[HUFF_SCRATCH_SIZE];
static huff_t adaptiveTree;

// ---- block slots
static hslot_t *get_slot(huff_t *huff) {
  if (!huff->freelist) return &huff->nodePtrs[huff->blocPtrs++];
  hslot_t *slot = huff->freelist;
  huff->freelist = slot->nextFree;
  return slot;
}

static void free_slot(huff_t *huff, hslot_t *slot) {
  slot->nextFree = huff->freelist;
  huff->freelist = slot;
}

// ---- tree and list exchanges
// Each node takes the other's place under the other's parent.
static void swap_tree(huff_t *huff, node_t *a, node_t *b) {
  node_t *pa = a->parent, *pb = b->parent;
  if (pa == pb) {
    // siblings: exchange the two children of their parent
    node_t *tmp = pa->left;
    pa->left = pa->right;
    pa->right = tmp;
    return;
  }
  if (pa) {
    if (pa->left == a) pa->left = b;
    else pa->right = b;
  } else {
    huff->tree = b;
  }
  if (pb) {
    if (pb->left == b) pb->left = a;
    else pb->right = a;
  } else {
    huff->tree = a;
  }
  a->parent = pb;
  b->parent = pa;
}

static void swap_list(node_t *a, node_t *b) {
  node_t *t = a->next;
  a->next = b->next;
  b->next = t;
  t = a->prev;
  a->prev = b->prev;
  b->prev = t;
  // neighbours: a node must not end up as its own neighbour
  if (a->next == a) a->next = b;
  if (b->next == b) b->next = a;
  if (a->next) a->next->prev = a;
  if (b->next) b->next->prev = b;
  if (a->prev) a->prev->next = a;
  if (b->prev) b->prev->next = b;
}

// ---- the update rule
static void increment(huff_t *huff, node_t *node) {
  if (!node) return;
  if (node->next && node->next->weight == node->weight) {
    node_t *leader = node->head->leader;
    if (leader != node->parent) swap_tree(huff, leader, node);
    swap_list(leader, node);
  }
  if (node->prev && node->prev->weight == node->weight) {
    node->head->leader = node->prev;
  } else {
    node->head->leader = nullptr;
    free_slot(huff, node->head);
  }
  node->weight++;
  if (node->next && node->next->weight == node->weight) {
    node->head = node->next->head;
  } else {
    node->head = get_slot(huff);
    node->head->leader = node;
  }
  if (node->parent) {
    increment(huff, node->parent);
    if (node->prev == node->parent) {
      swap_list(node, node->parent);
      if (node->head->leader == node) node->head->leader = node->parent;
    }
  }
}

// Links a fresh weight-1 node into the list directly above NYT.
static void link_above_nyt(huff_t *huff, node_t *node) {
  node_t *above = huff->lhead->next;
  node->next = above;
  if (above) {
    above->prev = node;
    if (above->weight == 1) {
      node->head = above->head;
    } else {
      node->head = get_slot(huff);
      node->head->leader = node;
    }
  } else {
    node->head = get_slot(huff);
    node->head->leader = node;
  }
  huff->lhead->next = node;
  node->prev = huff->lhead;
}

void Huff_addRef(huff_t *huff, byte ch) {
  if (huff->loc[ch]) {
    increment(huff, huff->loc[ch]);
    return;
  }
  node_t *nyt = huff->lhead;
  node_t *leaf = &huff->nodeList[huff->blocNode++];
  node_t *inner = &huff->nodeList[huff->blocNode++];

  inner->symbol = HUFF_INTERNAL_NODE;
  inner->weight = 1;
  link_above_nyt(huff, inner);

  leaf->symbol = ch;
  leaf->weight = 1;
  link_above_nyt(huff, leaf);
  leaf->left = leaf->right = nullptr;

  // the inner node takes NYT's place in the tree
  if (nyt->parent) {
    if (nyt->parent->left == nyt) nyt->parent->left = inner;
    else nyt->parent->right = inner;
  } else {
    huff->tree = inner;
  }
  inner->right = leaf;
  inner->left = nyt;
  inner->parent = nyt->parent;
  nyt->parent = leaf->parent = inner;

  huff->loc[ch] = leaf;
  increment(huff, inner->parent);
}

static void init_tree(huff_t *huff) {
  memset(huff, 0, sizeof(*huff));
  node_t *nyt = &huff->nodeList[huff->blocNode++];
  nyt->symbol = HUFF_NYT;
  nyt->weight = 0;
  huff->tree = huff->lhead = huff->ltail = huff->loc[HUFF_NYT] = nyt;
}

void Huff_Init(huffman_t *huff) {
  init_tree(&huff->compressor);
  init_tree(&huff->decompressor);
}

// ---- raw bits
static inline void add_bit(int bit, byte *fout, int limit) {
  if (bloc >= 0 && bloc < limit) {
    if ((bloc & 7) == 0) fout[bloc >> 3] = 0;
    fout[bloc >> 3] |= (byte)((bit & 1) << (bloc & 7));
  }
  bloc++;
}

static inline int get_bit(const byte *fin, int limit) {
  int t = 0;
  if (bloc >= 0 && bloc < limit) t = (fin[bloc >> 3] >> (bloc & 7)) & 1;
  bloc++;
  return t;
}

void Huff_putBit(int bit, byte *fout, int *offset, int limit) {
  bloc = *offset;
  add_bit(bit, fout, limit);
  *offset = bloc;
}

int Huff_getBit(const byte *fin, int *offset, int limit) {
  bloc = *offset;
  int t = get_bit(fin, limit);
  *offset = bloc;
  return t;
}

int Huff_getBloc(void) { return bloc; }
void Huff_setBloc(int b) { bloc = b; }

// ---- coding one symbol
// Writes the path from the root to `node`, root first.
static void send(node_t *node, node_t *child, byte *fout, int limit) {
  if (node->parent) send(node->parent, node, fout, limit);
  if (child) add_bit(node->right == child ? 1 : 0, fout, limit);
}

void Huff_offsetTransmit(huff_t *huff, int ch, byte *fout, int *offset, int limit) {
  bloc = *offset;
  send(huff->loc[ch], nullptr, fout, limit);
  *offset = bloc;
}

void Huff_transmit(huff_t *huff, int ch, byte *fout, int limit) {
  if (huff->loc[ch]) {
    send(huff->loc[ch], nullptr, fout, limit);
    return;
  }
  // a first occurrence: the escape code, then the byte itself
  send(huff->loc[HUFF_NYT], nullptr, fout, limit);
  for (int i = 7; i >= 0; i--) add_bit((ch >> i) & 1, fout, limit);
}

void Huff_offsetReceive(node_t *node, int *ch, const byte *fin, int *offset, int limit) {
  bloc = *offset;
  while (node && node->symbol == HUFF_INTERNAL_NODE) node = get_bit(fin, limit) ? node->right : node->left;
  if (!node) {
    *ch = 0;
    return;
  }
  *ch = node->symbol;
  *offset = bloc;
}

void Huff_Receive(node_t *node, int *ch, const byte *fin, int limit) {
  while (node && node->symbol == HUFF_INTERNAL_NODE) node = get_bit(fin, limit) ? node->right : node->left;
  *ch = node ? node->symbol : 0;
}

// ---- adaptive coding of connectionless data
brboolean Huff_Compress(msg_t *mbuf, int offset) {
  int size = mbuf->cursize - offset;
  if (size <= 0) return brtrue;
  const byte *in = mbuf->data + offset;

  // The coded form must fit both the scratch buffer and the message, and
  // its length must fit the two-byte header.
  int room = mbuf->maxsize - offset;
  if (room > HUFF_SCRATCH_SIZE) room = HUFF_SCRATCH_SIZE;
  int limit = room * 8;
  if (size > 0xffff) {
    Com_Printf(Trans_Gettext("WARNING: Huff_Compress: %i bytes do not fit once coded\n"), size);
    return brfalse;
  }

  huff_t *huff = &adaptiveTree;
  init_tree(huff);
  huffScratch[0] = (byte)(size >> 8);
  huffScratch[1] = (byte)(size & 0xff);
  bloc = 16;
  for (int i = 0; i < size && bloc < limit; i++) {
    Huff_transmit(huff, in[i], huffScratch, limit);
    Huff_addRef(huff, in[i]);
  }
  if (bloc >= limit) {
    Com_Printf(Trans_Gettext("WARNING: Huff_Compress: %i bytes do not fit once coded\n"), size);
    return brfalse;
  }
  // the byte after the last coded bit, zero when the bits ended a byte
  if ((bloc & 7) == 0) huffScratch[bloc >> 3] = 0;
  int outlen = (bloc + 8) >> 3;
  memcpy(mbuf->data + offset, huffScratch, outlen);
  mbuf->cursize = offset + outlen;
  return brtrue;
}

// One symbol of the adaptive stream; -1 when a bit it needs lies at or past
// `limit`, so a short packet stops instead of being read beyond.
static int receive_bounded(const huff_t *huff, const byte *fin, int limit) {
  node_t *node = huff->tree;
  while (node && node->symbol == HUFF_INTERNAL_NODE) {
    if (bloc >= limit) return -1;
    node = get_bit(fin, limit) ? node->right : node->left;
  }
  if (!node) return 0;
  if (node->symbol != HUFF_NYT) return node->symbol;
  if (bloc + 8 > limit) return -1;
  int ch = 0;
  for (int i = 0; i < 8; i++) ch = (ch << 1) | get_bit(fin, limit);
  return ch;
}

void Huff_Decompress(msg_t *mbuf, int offset) {
  int size = mbuf->cursize - offset;
  if (size <= 0 || offset < 0) return;
  // Decode from a copy: the output grows faster than the input is consumed.
  if (size > HUFF_SCRATCH_SIZE) size = HUFF_SCRATCH_SIZE;
  memcpy(huffScratch, mbuf->data + offset, size);
  if (size < 2) huffScratch[1] = 0;

  int declared = huffScratch[0] * 256 + huffScratch[1];
  if (declared > mbuf->maxsize - offset) declared = mbuf->maxsize - offset;
  if (declared < 0) declared = 0;

  byte *out = mbuf->data + offset;
  huff_t *huff = &adaptiveTree;
  init_tree(huff);
  bloc = 16;
  int limit = size * 8;
  int j = 0;
  for (; j < declared; j++) {
    int ch = receive_bounded(huff, huffScratch, limit);
    if (ch < 0) break;
    out[j] = (byte)ch;
    Huff_addRef(huff, (byte)ch);
  }
  // a stream that ran out leaves zero bytes
  if (j < declared) memset(out + j, 0, declared - j);
  mbuf->cursize = offset + declared;
}
