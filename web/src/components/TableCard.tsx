import { Paper, Table, type TableProps } from '@mantine/core';

// A bordered table that scrolls sideways on a phone rather than squeezing.
export function TableCard({ children, ...table }: TableProps) {
  return (
    <Paper withBorder style={{ overflowX: 'auto' }}>
      <Table {...table}>{children}</Table>
    </Paper>
  );
}
