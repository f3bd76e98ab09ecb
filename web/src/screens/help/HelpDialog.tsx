import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import { Anchor, Modal, Stack } from '@mantine/core';
import { HelpTopics } from './HelpTopics';

// The help over the counter, on its key: the counter's topics open first,
// and the rest of the help (the guided tours too) a link away.
export default function HelpDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal opened onClose={onClose} title="Ayuda" size="lg">
      <Stack>
        <HelpTopics first="checkout" />
        <Anchor href="#/ayuda" size="sm">
          Toda la ayuda y los recorridos guiados
        </Anchor>
      </Stack>
    </Modal>
  );
}
