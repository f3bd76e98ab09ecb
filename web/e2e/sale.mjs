export const saleFlows = [];
